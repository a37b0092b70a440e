'use strict';
// The Matroska element IDs this page writes or looks for, as numbers whose
// bytes (big-endian, marker bits included) are the ID as it stands in a file.

// The EBML header.
const ID_EBML = 0x1a45dfa3;
const ID_EBMLVERSION = 0x4286;
const ID_EBMLREADVERSION = 0x42f7;
const ID_EBMLMAXIDLENGTH = 0x42f2;
const ID_EBMLMAXSIZELENGTH = 0x42f3;
const ID_DOCTYPE = 0x4282;
const ID_DOCTYPEVERSION = 0x4287;
const ID_DOCTYPEREADVERSION = 0x4285;

const ID_SEGMENT = 0x18538067;
const ID_VOID = 0xec;

// The index of the Segment's top-level elements.
const ID_SEEKHEAD = 0x114d9b74;
const ID_SEEK = 0x4dbb;
const ID_SEEKID = 0x53ab;
const ID_SEEKPOSITION = 0x53ac;

const ID_INFO = 0x1549a966;
const ID_TIMESTAMPSCALE = 0x2ad7b1;
const ID_DURATION = 0x4489;
const ID_MUXINGAPP = 0x4d80;
const ID_WRITINGAPP = 0x5741;

const ID_TRACKS = 0x1654ae6b;
const ID_TRACKENTRY = 0xae;
const ID_TRACKNUMBER = 0xd7;
const ID_TRACKUID = 0x73c5;
const ID_TRACKTYPE = 0x83;
const ID_CODECID = 0x86;
const ID_CODECPRIVATE = 0x63a2;
const ID_CODECDELAY = 0x56aa;
const ID_SEEKPREROLL = 0x56bb;
const ID_VIDEO = 0xe0;
const ID_PIXELWIDTH = 0xb0;
const ID_PIXELHEIGHT = 0xba;
const ID_AUDIO = 0xe1;
const ID_SAMPLINGFREQUENCY = 0xb5;
const ID_CHANNELS = 0x9f;

const ID_CLUSTER = 0x1f43b675;
const ID_TIMESTAMP = 0xe7;
const ID_SIMPLEBLOCK = 0xa3;

const ID_CUES = 0x1c53bb6b;
const ID_CUEPOINT = 0xbb;
const ID_CUETIME = 0xb3;
const ID_CUETRACKPOSITIONS = 0xb7;
const ID_CUETRACK = 0xf7;
const ID_CUECLUSTERPOSITION = 0xf1;
