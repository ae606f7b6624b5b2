// The display in a web page: the page's canvas (#canvas, 800 x 600) is the virtual screen
// itself, with a WebGL 1 context made through the html5 API and emscripten's legacy GL
// emulation started on it; the page scales the canvas to the window at 4 : 3. Keys come from
// the window's key events; a present waits for the browser's next animation frame, which
// shows the frame (the run's code waits there, through ASYNCIFY). The page ends the run with
// Escape like a key press; it has no window system to lose.
#include "platform/media/Display.h"

#include "platform/system/Clock.h"

#include <GL/gl.h>
#include <emscripten.h>
#include <emscripten/html5.h>

#include <cstring>
#include <deque>
#include <vector>

namespace {

constexpr const char* CANVAS = "#canvas";

// An event as it waits in the queue: for an Escape key event, whether the key went down.
struct QueuedEvent {
    DisplayEvent event;
    bool escapeDown;
};

struct DisplayState {
    EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = 0;
    std::deque<QueuedEvent> events;
    bool escapeDown = false;
    bool headless = false;
    void (*observer)(void*) = nullptr;
    void* observerContext = nullptr;
    int width = VIRTUAL_SCREEN_WIDTH;
    int height = VIRTUAL_SCREEN_HEIGHT;
    std::vector<uint8_t> rgba;
    const char* failure = "";
};

DisplayState display;

// The emulation sets itself up from the module's context-created callbacks, which only the
// module's own context creation runs: run them for the html5 context made current.
EM_JS(void, StartGlEmulation, (), {
    Module.ctx = GLctx;
    Module.useWebGL = true;
    Browser.moduleContextCreatedCallbacks.forEach(function(callback) { callback(); });
});

// Resumes the run at the browser's next animation frame (or after a moment when the page is
// hidden, where animation frames stop).
EM_ASYNC_JS(void, WaitForAnimationFrame, (), {
    await new Promise(function(resolve) {
        var done = false;
        var finish = function() {
            if (!done) {
                done = true;
                resolve();
            }
        };
        requestAnimationFrame(finish);
        setTimeout(finish, 100);
    });
});

// The page's own hook for a finished frame (a capture or test page reads it there); none by
// default.
EM_JS(void, TellPageFramePresented, (), {
    if (Module.onFramePresented) {
        Module.onFramePresented();
    }
});

// The rate the page asks the clock to run at (Module.clockRate: its fast clock), 1 by default.
EM_JS(double, PageClockRate, (), { return Module.clockRate > 0 ? Module.clockRate : 1; });

// Tells the page that the run has closed its display (the run's last step): the page shows its
// end screen.
EM_JS(void, TellPageDisplayClosed, (), {
    if (Module.onDisplayClosed) {
        Module.onDisplayClosed();
    }
});

EM_BOOL OnKey(int type, const EmscriptenKeyboardEvent* key, void*) {
    const bool escape = std::strcmp(key->key, "Escape") == 0 || key->keyCode == 27;
    display.events.push_back({{DISPLAY_EVENT_KEY, escape}, type == EMSCRIPTEN_EVENT_KEYDOWN});
    return escape ? EM_TRUE : EM_FALSE;
}

} // namespace

bool OpenDisplay(const DisplayRequest& request) {
    display.failure = "";
    display.width = request.width;
    display.height = request.height;
    emscripten_set_canvas_element_size(CANVAS, request.width, request.height);
    EmscriptenWebGLContextAttributes attributes;
    emscripten_webgl_init_context_attributes(&attributes);
    attributes.alpha = EM_FALSE;
    attributes.depth = EM_TRUE;
    attributes.stencil = EM_FALSE;
    attributes.antialias = EM_FALSE;
    attributes.preserveDrawingBuffer = EM_FALSE;
    attributes.majorVersion = 1;
    attributes.minorVersion = 0;
    display.context = emscripten_webgl_create_context(CANVAS, &attributes);
    if (display.context <= 0 ||
        emscripten_webgl_make_context_current(display.context) != EMSCRIPTEN_RESULT_SUCCESS) {
        display.context = 0;
        display.failure = "the page offers no WebGL context";
        return false;
    }
    StartGlEmulation();
    SetClockRate(PageClockRate());
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_TRUE, OnKey);
    emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_TRUE, OnKey);
    glViewport(0, 0, request.width, request.height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    return true;
}

const char* DisplayFailureReason() {
    return display.failure;
}

bool DisplayIsOpen() {
    return display.context != 0;
}

bool DisplayUsesFrameBuffer() {
    return false;
}

bool PollDisplayEvent(DisplayEvent* event) {
    if (display.events.empty()) {
        return false;
    }
    // The Escape state follows the key events as they are taken, as on the other systems.
    const QueuedEvent queued = display.events.front();
    display.events.pop_front();
    if (queued.event.kind == DISPLAY_EVENT_KEY && queued.event.escapeKey) {
        display.escapeDown = queued.escapeDown;
    }
    *event = queued.event;
    return true;
}

bool EscapeKeyDown() {
    return display.escapeDown;
}

void PostDisplayQuit() {
    display.events.push_back({{DISPLAY_EVENT_QUIT, false}, false});
}

void PostEscapeKeyDown() {
    display.events.push_back({{DISPLAY_EVENT_KEY, true}, true});
}

void PresentDisplay() {
    if (display.observer != nullptr) {
        display.observer(display.observerContext);
    }
    TellPageFramePresented();
    if (!display.headless) {
        WaitForAnimationFrame();
    }
}

void SetPresentObserver(void (*observer)(void* context), void* context) {
    display.observer = observer;
    display.observerContext = context;
}

void SetHeadlessPresent(bool headless) {
    display.headless = headless;
}

bool ReadDisplayPixels(uint8_t* rgb) {
    if (display.context == 0) {
        return false;
    }
    const size_t pixels = size_t(display.width) * size_t(display.height);
    display.rgba.resize(pixels * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, display.width, display.height, GL_RGBA, GL_UNSIGNED_BYTE,
                 display.rgba.data());
    for (int y = 0; y < display.height; ++y) {
        const uint8_t* row =
            &display.rgba[size_t(display.height - 1 - y) * size_t(display.width) * 4];
        uint8_t* out = rgb + size_t(y) * size_t(display.width) * 3;
        for (int x = 0; x < display.width; ++x) {
            out[3 * x] = row[4 * x];
            out[3 * x + 1] = row[4 * x + 1];
            out[3 * x + 2] = row[4 * x + 2];
        }
    }
    return true;
}

void SetDisplayLostHandler(void (*)(const char*)) {}

void* GetGlProcAddress(const char* name) {
    return emscripten_webgl_get_proc_address(name);
}

void CloseDisplay() {
    if (display.context == 0) {
        return;
    }
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_TRUE, nullptr);
    emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_TRUE, nullptr);
    emscripten_webgl_destroy_context(display.context);
    display.context = 0;
    display.events.clear();
    display.escapeDown = false;
    TellPageDisplayClosed();
}
