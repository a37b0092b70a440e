'use strict';
// The render button: one job, its attempts, the worker pool, muxing and the book file
