'use strict';
// Offline spectrum on the live analyser's scale, and audio file durations
