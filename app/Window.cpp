#include "app/Window.h"

#include "platform/media/Display.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// GLUT draws the craft of intro-dev where it exists; Windows builds draw it without GLUT.
#if MIRN_DEV && !defined(_WIN32)
#define MIRN_GLUT 1
#include <GL/freeglut.h>
#else
#define MIRN_GLUT 0
#endif

uint8_t quitRequested = 0;

namespace {

struct WindowState {
    DisplayDriver driver = DISPLAY_DRIVER_SYSTEM;
    int width = VIRTUAL_SCREEN_WIDTH; // the client size the projection is set from
    int height = VIRTUAL_SCREEN_HEIGHT;
    bool glutStarted = false;
    char failure[256] = "";
};

WindowState windowState;

#if MIRN_DEV
// The intro-dev extension check: both names listed, then the fog-coordinate entry point.
int CheckExtensions() {
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (extensions == nullptr || !ExtensionListed(extensions, "GL_ARB_multitexture") ||
        !ExtensionListed(extensions, "GL_EXT_texture_env_combine")) {
        return 0; // no entry point fetched: the tunnel then draws without fog coordinates
    }
    fogCoordfEXT = reinterpret_cast<void (*)(float)>(GetGlProcAddress("glFogCoordfEXT"));
    if (fogCoordfEXT == nullptr) {
        PostDisplayQuit();
    }
    return 1;
}
#endif

} // namespace

void SelectWindowDriver(DisplayDriver driver) {
    windowState.driver = driver;
}

bool CreateMainWindow(const char* title, int width, int height) {
    windowState.failure[0] = '\0';
    windowState.width = width;
    windowState.height = height;
    DisplayRequest request{title, width, height, windowState.driver};
    if (!OpenDisplay(request)) {
        std::snprintf(windowState.failure, sizeof windowState.failure, "%s",
                      DisplayFailureReason());
        return false;
    }
    return true;
}

const char* WindowFailureReason() {
    return windowState.failure;
}

int InitRenderState() {
    // The client area is the virtual screen (or the 800 x 600 fallback window): the size asked
    // for, whatever the size of the window on the display.
    SetInitialGlState(windowState.width, windowState.height);
    quitRequested = 0;
#if MIRN_DEV
    return CheckExtensions();
#else
    return 1;
#endif
}

void MainWindowProc(const DisplayEvent& event) {
    // Every event first tests Escape, so any event taken while it is down ends the run.
    if (EscapeKeyDown()) {
        quitRequested = 1;
    }
    if (event.kind == DISPLAY_EVENT_CLOSE) {
        PostDisplayQuit();
        quitRequested = 1;
    }
}

void DestroyMainWindow() {
    CloseDisplay();
    fogCoordfEXT = nullptr;
}

bool StartGlut(int* argc, char** argv) {
#if MIRN_GLUT
    if (windowState.glutStarted) {
        return true;
    }
    const char* xDisplay = std::getenv("DISPLAY");
    if (xDisplay == nullptr || xDisplay[0] == '\0') {
        std::snprintf(windowState.failure, sizeof windowState.failure,
                      "no X display for GLUT (DISPLAY is not set)");
        return false;
    }
    glutInit(argc, argv);
    windowState.glutStarted = true;
    return true;
#else
    (void)argc;
    (void)argv;
    return true;
#endif
}

bool ExtensionListed(const char* extensionList, const char* name) {
    // Each space-separated entry is one line of the check. A line lists the name when the
    // name's characters appear in it in order (not necessarily adjacent).
    size_t nameLength = std::strlen(name);
    size_t matched = 0;
    for (const char* at = extensionList;; ++at) {
        char c = *at;
        if (c == ' ' || c == '\0') {
            if (matched == nameLength) {
                return true;
            }
            matched = 0;
            if (c == '\0') {
                return false;
            }
            continue;
        }
        if (matched < nameLength && c == name[matched]) {
            ++matched;
        }
    }
}
