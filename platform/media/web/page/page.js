// The page around the program: a loading screen while the module and its files arrive, a start
// on the first click or key (the browser lets sound play only after one), full screen with F,
// and an end screen once the program has ended (Escape, or the end of the timeline). What
// happened is kept in window.mirnPage for those who look (the tests): its state ("loading",
// "ready", "running", "ended"), the program's exit status and the errors the page saw.
'use strict';

var mirnPage = { state: 'loading', status: null, errors: [], frames: 0 };
window.mirnPage = mirnPage;

(function() {
  var loading = document.getElementById('loading');
  var loadingText = document.getElementById('loading-text');
  var startText = document.getElementById('start-text');
  var bar = document.querySelector('#progress div');
  var ended = document.getElementById('ended');
  var canvas = document.getElementById('canvas');

  function noteError(text) {
    mirnPage.errors.push(String(text));
  }
  window.addEventListener('error', function(event) {
    noteError(event.error && event.error.stack ? event.error.stack : event.message);
  });
  window.addEventListener('unhandledrejection', function(event) { noteError(event.reason); });
  canvas.addEventListener('webglcontextlost', function() { noteError('WebGL context lost'); });

  function showEnd() {
    if (mirnPage.state === 'ended') {
      return;
    }
    mirnPage.state = 'ended';
    canvas.hidden = true;
    ended.hidden = false;
    if (document.fullscreenElement) {
      document.exitFullscreen();
    }
  }

  function start() {
    if (mirnPage.state !== 'ready') {
      return;
    }
    mirnPage.state = 'running';
    loading.hidden = true;
    canvas.focus();
    // ?clock=N runs the program's clock N times as fast (a quick look, and the tests).
    var clock = Number(new URLSearchParams(location.search).get('clock'));
    if (clock > 0) {
      Module.clockRate = clock;
    }
    try {
      Module.callMain([]);
    } catch (error) {
      if (!(error && error.name === 'ExitStatus')) {
        noteError(error && error.stack ? error.stack : error);
      }
    }
  }

  window.addEventListener('keydown', function(event) {
    if (mirnPage.state === 'ready') {
      event.preventDefault();
      start();
    } else if (event.key === 'f' || event.key === 'F') {
      if (!document.fullscreenElement) {
        canvas.requestFullscreen().catch(function() {});
      }
    }
  });
  window.addEventListener('click', start);

  // The program: intro-final, or intro-nograin with ?nograin.
  var program = new URLSearchParams(location.search).has('nograin') ? 'nograin.js' : 'intro.js';
  window.addEventListener('load', function() {
    var script = document.createElement('script');
    script.src = program;
    script.onerror = function() { noteError('cannot load ' + program); };
    document.body.appendChild(script);
  });

  window.Module = {
    canvas: canvas,
    noExitRuntime: false,
    print: function(text) { console.log(text); },
    printErr: function(text) { console.warn(text); },
    setStatus: function(text) {
      var match = /\((\d+(?:\.\d+)?)\/(\d+)\)/.exec(text || '');
      if (match) {
        bar.style.width = (100 * Number(match[1]) / Number(match[2])) + '%';
      }
    },
    onRuntimeInitialized: function() {
      mirnPage.state = 'ready';
      bar.style.width = '100%';
      loadingText.textContent = 'Ready.';
      startText.hidden = false;
    },
    onFramePresented: function() { mirnPage.frames++; },
    onDisplayClosed: showEnd,
    onExit: function(status) {
      mirnPage.status = status;
      showEnd();
    },
    onAbort: function(what) {
      noteError('abort: ' + what);
      document.getElementById('ended-text').textContent = 'The demo stopped: ' + what;
      showEnd();
    },
  };
})();
