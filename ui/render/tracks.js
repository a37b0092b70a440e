'use strict';
// Render tracks: durations and the decoded windows that segments need, in bounded memory
