#include "platform/media/X11Connection.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct X11Watch {
    bool watching = false;
    ::Window window = 0; // the program's own window
    void (*onLost)(const char*) = nullptr;
    XErrorHandler previousErrorHandler = nullptr;
    XIOErrorHandler previousIoErrorHandler = nullptr;
    char reason[256] = "";
};

X11Watch watch;

[[noreturn]] void ReportLoss() {
    if (watch.onLost != nullptr) {
        watch.onLost(watch.reason);
    }
    // A handler that returns leaves nothing to go back to: the connection or the window is gone.
    std::_Exit(1);
}

// Protocol errors: one that names our window means another client destroyed it (BadWindow,
// BadDrawable). Errors about anything else are not ours to judge and are passed on unchanged,
// so a real fault elsewhere still ends the run as it would without the watch.
int OnProtocolError(Display* connection, XErrorEvent* error) {
    if (error->resourceid != watch.window) {
        return watch.previousErrorHandler != nullptr ? watch.previousErrorHandler(connection, error)
                                                     : 0;
    }
    char text[128] = "";
    XGetErrorText(connection, error->error_code, text, sizeof text);
    std::snprintf(watch.reason, sizeof watch.reason,
                  "the window was destroyed by another client (%s)", text);
    ReportLoss();
}

// The connection itself broke (the server died or closed it). Xlib ends the process if this
// returns, so it never does.
int OnConnectionError(Display* connection) {
    const char* name = connection != nullptr ? DisplayString(connection) : nullptr;
    std::snprintf(watch.reason, sizeof watch.reason, "the connection to X display %s was lost",
                  name != nullptr ? name : "?");
    ReportLoss();
}

} // namespace

void WatchX11Connection(void* sdlWindow, void (*onLost)(const char* reason)) {
    StopWatchingX11Connection();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (sdlWindow == nullptr ||
        SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdlWindow), &info) != SDL_TRUE ||
        info.subsystem != SDL_SYSWM_X11) {
        return;
    }
    watch.window = info.info.x11.window;
    watch.onLost = onLost;
    watch.reason[0] = '\0';
    // Xlib's handlers are per process; SDL's connection is the one Xlib library this program
    // loads, so these are the handlers its errors reach.
    watch.previousErrorHandler = XSetErrorHandler(OnProtocolError);
    watch.previousIoErrorHandler = XSetIOErrorHandler(OnConnectionError);
    watch.watching = true;
}

void StopWatchingX11Connection() {
    if (!watch.watching) {
        return;
    }
    XSetErrorHandler(watch.previousErrorHandler);
    XSetIOErrorHandler(watch.previousIoErrorHandler);
    watch = X11Watch{};
}
