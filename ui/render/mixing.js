'use strict';
// The render's sound side: timeline, offline mix per segment, Opus, spectra, scene steps
