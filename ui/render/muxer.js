'use strict';
// Streaming WebM/Matroska writer of the rendered flight: video track 1, Opus track 2
