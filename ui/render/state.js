'use strict';
// The two flags a render raises across the page. `rendering`: the scene is the
// render's (the live loop and resize stand still). `renderJob`: the running
// render job, during which no live recording starts. Declared before the
// scene, whose first resize reads `rendering`.
let rendering = false;
let renderJob = null;
