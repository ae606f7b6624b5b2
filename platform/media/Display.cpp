// Index of this file:
// [SECTION] State
// [SECTION] Driver residency and video shutdown
// [SECTION] Opening the display
// [SECTION] Events and the Escape key
// [SECTION] Presentation and pixel read-back
// [SECTION] The lost display, entry points and closing

#include "platform/media/Display.h"

#include "platform/media/VirtualScreen.h"
#include "platform/media/X11Connection.h"

#include <SDL2/SDL.h>

#include <GL/gl.h>

#include <dlfcn.h>
#include <link.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// [SECTION] State

struct DisplayState {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    bool videoStarted = false;
    bool cursorHidden = false;
    int width = VIRTUAL_SCREEN_WIDTH;
    int height = VIRTUAL_SCREEN_HEIGHT;
    bool escapeDown = false; // as of the events taken so far
    void (*presentObserver)(void*) = nullptr;
    void* presentContext = nullptr;
    bool headless = false; // PresentDisplay only calls the observer
    void (*lostHandler)(const char*) = nullptr;
    bool hangUpWatched = false;
    struct sigaction previousHangUp;
    char failure[256] = "";
};

DisplayState display;

// Raised by SIGHUP (the terminal closed) and taken by PollDisplayEvent as a quit, the way SDL
// turns SIGINT and SIGTERM into one, so the run ends through its own shutdown.
volatile sig_atomic_t hangUpPending = 0;

void OnHangUp(int) {
    hangUpPending = 1;
}

void WatchHangUp() {
    if (display.hangUpWatched) {
        return;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnHangUp;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    hangUpPending = 0;
    display.hangUpWatched = sigaction(SIGHUP, &action, &display.previousHangUp) == 0;
}

void StopWatchingHangUp() {
    if (display.hangUpWatched) {
        sigaction(SIGHUP, &display.previousHangUp, nullptr);
        display.hangUpWatched = false;
    }
}

void OnWindowSystemLost(const char* reason) {
    if (display.lostHandler != nullptr) {
        display.lostHandler(reason);
    }
}

void SetFailure(const char* what, const char* detail) {
    std::snprintf(display.failure, sizeof display.failure, "%s%s%s", what,
                  (detail != nullptr && detail[0] != '\0') ? ": " : "",
                  detail != nullptr ? detail : "");
}

void* LookUpGlEntry(const char* name) {
    return SDL_GL_GetProcAddress(name);
}

// [SECTION] Driver residency and video shutdown

// Keeps every library loaded so far (the GL driver that SDL loaded for the context among them)
// resident until the process ends. Reopening a display then reuses the driver instead of
// loading it again, and the driver's own one-time allocations stay attributable to it when
// leak checkers look at them at exit.
int PinLoadedLibrary(dl_phdr_info* info, size_t, void*) {
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
        dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
    return 0;
}

void PinLoadedLibraries() {
    dl_iterate_phdr(PinLoadedLibrary, nullptr);
}

void ShutDownVideo() {
    StopWatchingX11Connection();
    StopWatchingHangUp();
    if (display.context != nullptr) {
        SDL_GL_MakeCurrent(display.window, nullptr);
        SDL_GL_DeleteContext(display.context);
        display.context = nullptr;
    }
    if (display.window != nullptr) {
        SDL_DestroyWindow(display.window);
        display.window = nullptr;
    }
    if (display.cursorHidden) {
        SDL_ShowCursor(SDL_ENABLE);
        display.cursorHidden = false;
    }
    if (display.videoStarted) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        display.videoStarted = false;
    }
    ForgetVirtualScreen();
    display.escapeDown = false;
}

} // namespace

// [SECTION] Opening the display

bool OpenDisplay(const DisplayRequest& request) {
    CloseDisplay();
    display.failure[0] = '\0';
    display.width = request.width;
    display.height = request.height;
    bool offscreen = request.driver == DISPLAY_DRIVER_OFFSCREEN;

    // Left alone SDL picks Wayland or X11 from the environment; the headless runs name the
    // offscreen driver over whatever SDL_VIDEODRIVER says.
    if (offscreen) {
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
    } else {
        SDL_ResetHint(SDL_HINT_VIDEODRIVER); // back to SDL_VIDEODRIVER or SDL's own choice
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        SetFailure("no display available", SDL_GetError());
        return false;
    }
    display.videoStarted = true;
    WatchHangUp();
    // With no display at all SDL falls back on drivers that show nothing (offscreen, dummy):
    // the program must not run unseen for minutes then, unless the user named that driver.
    const char* started = SDL_GetCurrentVideoDriver();
    const char* named = std::getenv("SDL_VIDEODRIVER");
    bool invisible = started != nullptr &&
                     (std::strcmp(started, "offscreen") == 0 || std::strcmp(started, "dummy") == 0);
    bool namedByUser = named != nullptr && started != nullptr && std::strcmp(named, started) == 0;
    if (!offscreen && invisible && !namedByUser) {
        SetFailure("no display available", "no X11 or Wayland display could be opened");
        ShutDownVideo();
        return false;
    }

    // A compatibility context (the program draws in immediate mode), at least 16 colour bits,
    // a 16-bit depth buffer, double-buffered.
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 5);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 5);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 5);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

    // The window covers the desktop at its own size from (0, 0): without a window manager a
    // window keeps the size it was made with, so asking for full screen alone is not enough.
    // The display mode itself is never changed.
    int windowWidth = request.width;
    int windowHeight = request.height;
    Uint32 flags = SDL_WINDOW_OPENGL;
    bool postQuit = false;
    if (!offscreen) {
        SDL_DisplayMode desktop;
        if (SDL_GetDesktopDisplayMode(0, &desktop) == 0 && desktop.w > 0 && desktop.h > 0) {
            windowWidth = desktop.w;
            windowHeight = desktop.h;
            flags |= SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS;
        } else {
            postQuit = true; // the desktop cannot be read: show 800 x 600 and end at once
            flags |= SDL_WINDOW_BORDERLESS;
        }
    } else {
        flags |= SDL_WINDOW_HIDDEN;
    }
    display.window = SDL_CreateWindow(request.title, 0, 0, windowWidth, windowHeight, flags);
    if (display.window == nullptr) {
        SetFailure("cannot create the window", SDL_GetError());
        ShutDownVideo();
        return false;
    }
    display.context = SDL_GL_CreateContext(display.window);
    if (display.context == nullptr) {
        SetFailure("cannot create an OpenGL context", SDL_GetError());
        ShutDownVideo();
        return false;
    }
    PinLoadedLibraries();
    if (SDL_GL_MakeCurrent(display.window, display.context) != 0) {
        SetFailure("cannot make the OpenGL context current", SDL_GetError());
        ShutDownVideo();
        return false;
    }
    int colourBits[3] = {0, 0, 0};
    SDL_GL_GetAttribute(SDL_GL_RED_SIZE, &colourBits[0]);
    SDL_GL_GetAttribute(SDL_GL_GREEN_SIZE, &colourBits[1]);
    SDL_GL_GetAttribute(SDL_GL_BLUE_SIZE, &colourBits[2]);
    if (colourBits[0] + colourBits[1] + colourBits[2] < 15) {
        SetFailure("the OpenGL context has fewer than 5 bits per colour", nullptr);
        ShutDownVideo();
        return false;
    }

    if (request.windowOnly || !CreateVirtualScreen(request.width, request.height, LookUpGlEntry)) {
        // No offscreen frame buffer: the frame is drawn into the lower-left corner of the
        // window's back buffer and scaled over the window when shown. A window that cannot hold
        // that corner becomes an 800 x 600 one, drawn into straight.
        int drawableWidth = 0;
        int drawableHeight = 0;
        SDL_GL_GetDrawableSize(display.window, &drawableWidth, &drawableHeight);
        if (request.windowOnly || drawableWidth < request.width ||
            drawableHeight < request.height) {
            SDL_SetWindowFullscreen(display.window, 0);
            SDL_SetWindowSize(display.window, request.width, request.height);
            SDL_SetWindowPosition(display.window, 0, 0);
        }
        glViewport(0, 0, request.width, request.height);
    }
    if (!offscreen) {
        // Vertical sync where the system allows it; adaptive first, then plain.
        if (SDL_GL_SetSwapInterval(-1) != 0) {
            SDL_GL_SetSwapInterval(1);
        }
        SDL_ShowCursor(SDL_DISABLE);
        display.cursorHidden = true;
        SDL_RaiseWindow(display.window);
        WatchX11Connection(display.window, OnWindowSystemLost);
    } else {
        SDL_GL_SetSwapInterval(0);
    }
    if (postQuit) {
        PostDisplayQuit();
    }
    return true;
}

const char* DisplayFailureReason() {
    return display.failure;
}

bool DisplayIsOpen() {
    return display.context != nullptr;
}

bool DisplayUsesFrameBuffer() {
    return VirtualScreenExists();
}

// [SECTION] Events and the Escape key

bool PollDisplayEvent(DisplayEvent* event) {
    if (!display.videoStarted) {
        return false;
    }
    event->kind = DISPLAY_EVENT_OTHER;
    event->escapeKey = false;
    if (hangUpPending != 0) {
        hangUpPending = 0;
        event->kind = DISPLAY_EVENT_QUIT;
        return true;
    }
    SDL_Event sdlEvent;
    if (SDL_PollEvent(&sdlEvent) == 0) {
        return false;
    }
    switch (sdlEvent.type) {
    case SDL_QUIT:
        event->kind = DISPLAY_EVENT_QUIT;
        break;
    case SDL_WINDOWEVENT:
        if (sdlEvent.window.event == SDL_WINDOWEVENT_CLOSE) {
            event->kind = DISPLAY_EVENT_CLOSE;
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        event->kind = DISPLAY_EVENT_KEY;
        event->escapeKey = sdlEvent.key.keysym.scancode == SDL_SCANCODE_ESCAPE ||
                           sdlEvent.key.keysym.sym == SDLK_ESCAPE;
        // The state follows the events in the order they are taken, like a key state read
        // by a window procedure: a press during the loading screen is seen when its event is
        // taken, even if the key was released long before. Pushed (synthetic) events count too;
        // SDL's own keyboard state never sees them.
        if (event->escapeKey) {
            display.escapeDown = sdlEvent.type == SDL_KEYDOWN;
        }
        break;
    default:
        break;
    }
    return true;
}

bool EscapeKeyDown() {
    return display.escapeDown;
}

void PostDisplayQuit() {
    if (!display.videoStarted) {
        return;
    }
    SDL_Event quit;
    std::memset(&quit, 0, sizeof quit);
    quit.type = SDL_QUIT;
    quit.quit.timestamp = SDL_GetTicks();
    SDL_PushEvent(&quit);
}

void PostEscapeKeyDown() {
    if (!display.videoStarted) {
        return;
    }
    SDL_Event key;
    std::memset(&key, 0, sizeof key);
    key.type = SDL_KEYDOWN;
    key.key.timestamp = SDL_GetTicks();
    key.key.windowID = display.window != nullptr ? SDL_GetWindowID(display.window) : 0;
    key.key.state = SDL_PRESSED;
    key.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    key.key.keysym.sym = SDLK_ESCAPE;
    SDL_PushEvent(&key);
}

// [SECTION] Presentation and pixel read-back

void SetPresentObserver(void (*observer)(void* context), void* context) {
    display.presentObserver = observer;
    display.presentContext = context;
}

void SetHeadlessPresent(bool headless) {
    display.headless = headless;
}

void PresentDisplay() {
    if (display.context == nullptr) {
        return;
    }
    if (display.presentObserver != nullptr) {
        display.presentObserver(display.presentContext);
    }
    if (display.headless) {
        return;
    }
    int windowWidth = 0;
    int windowHeight = 0;
    SDL_GL_GetDrawableSize(display.window, &windowWidth, &windowHeight);
    if (!VirtualScreenExists()) {
        ScaleCornerIntoWindow(display.width, display.height, windowWidth, windowHeight);
        SDL_GL_SwapWindow(display.window);
        return;
    }
    BlitVirtualScreen(windowWidth, windowHeight);
    SDL_GL_SwapWindow(display.window);
    BindVirtualScreen();
}

bool ReadDisplayPixels(uint8_t* rgb) {
    if (display.context == nullptr) {
        return false;
    }
    ReadFramePixels(display.width, display.height, rgb);
    return true;
}

// [SECTION] The lost display, entry points and closing

void SetDisplayLostHandler(void (*handler)(const char* reason)) {
    display.lostHandler = handler;
}

void* GetGlProcAddress(const char* name) {
    if (display.context == nullptr) {
        return nullptr;
    }
    return SDL_GL_GetProcAddress(name);
}

void CloseDisplay() {
    if (display.context != nullptr) {
        DeleteVirtualScreen();
    }
    ShutDownVideo();
}
