'use strict';
// Render worker: the scene rebuilt from source text, drawn and encoded per segment
