// The window system for the program: one window covering the whole display (or a hidden
// offscreen surface for headless runs), a double-buffered GL compatibility context, and the
// virtual 800 x 600 screen, an offscreen frame buffer that every viewport, clear, copy and
// read-back of the program sees as its frame buffer. PresentDisplay scales it into the window
// keeping 4 : 3 and swaps; without frame buffer objects the program draws into the window's
// lower-left 800 x 600 corner, which PresentDisplay scales the same way through a texture. Also the
// event queue (one event per call), the Escape key state, the hang-up signal (a quit, as SIGINT and
// SIGTERM are) and the loss of the window system while the window is open. Owns the SDL video
// subsystem, the window and the context; never prints.
#pragma once

#include <cstdint>

constexpr int VIRTUAL_SCREEN_WIDTH = 800;
constexpr int VIRTUAL_SCREEN_HEIGHT = 600;

/// Which window system to open: the system's own (X11 or Wayland, full screen), or SDL's
/// offscreen driver (no display needed, Mesa's software renderer, nothing shown).
enum DisplayDriver : int32_t {
    DISPLAY_DRIVER_SYSTEM = 0,
    DISPLAY_DRIVER_OFFSCREEN = 1,
};

/// What OpenDisplay is asked for. width x height is the virtual screen's size and the size of
/// the fallback window.
struct DisplayRequest {
    const char* title;
    int width;
    int height;
    DisplayDriver driver;
    bool windowOnly = false; // no frame buffer: draw straight into an 800 x 600 window
};

/// The kinds of event the program tells apart.
enum DisplayEventKind : int32_t {
    DISPLAY_EVENT_OTHER = 0, // anything else (focus, mouse, window changes)
    DISPLAY_EVENT_QUIT = 1,  // the quit posted by PostDisplayQuit, or the system's (SIGINT,
                             // SIGTERM, SIGHUP)
    DISPLAY_EVENT_CLOSE = 2, // the window's close request
    DISPLAY_EVENT_KEY = 3,   // a key went down or up
};

/// One event taken from the queue.
struct DisplayEvent {
    DisplayEventKind kind;
    bool escapeKey; // DISPLAY_EVENT_KEY: the key is Escape
};

/// Opens the window and the context, makes the context current and binds the virtual screen.
/// False, with nothing left open, when there is no display or no GL context: see
/// DisplayFailureReason. The desktop's display mode is never changed. When the desktop's size
/// cannot be read a quit is posted and an 800 x 600 window is used (the run then ends at once).
bool OpenDisplay(const DisplayRequest& request);
/// One line saying why the last OpenDisplay failed; "" when it did not.
const char* DisplayFailureReason();
/// True between a successful OpenDisplay and CloseDisplay.
bool DisplayIsOpen();
/// True when the virtual screen is an offscreen frame buffer; false without one, where the
/// program draws into the window (its corner, scaled when shown, or an 800 x 600 window).
bool DisplayUsesFrameBuffer();

/// Takes at most one event from the queue into event; false when the queue is empty.
/// Key events update the Escape state before they are returned.
bool PollDisplayEvent(DisplayEvent* event);
/// The Escape key's state as of the events taken so far (also for synthetic key events).
bool EscapeKeyDown();
/// Posts a quit event; it waits in the queue until taken.
void PostDisplayQuit();
/// Posts a synthetic Escape key-down event, as a key press would (tests, automation).
void PostEscapeKeyDown();

/// Scales the virtual screen into the window keeping 4 : 3 (black bands elsewhere), swaps the
/// buffers (with vertical sync where allowed) and binds the virtual screen again. Keeps every GL
/// state the program sees (clear colour, scissor, colour mask, bindings).
void PresentDisplay();
/// Calls observer(context) at the start of every PresentDisplay, while the finished frame is
/// still readable with ReadDisplayPixels (also in the window fallback). nullptr removes it.
void SetPresentObserver(void (*observer)(void* context), void* context);
/// With headless set, PresentDisplay only calls the observer: no window clear, blit or swap, so
/// nothing reaches the window and the virtual screen stays bound (a capture that only reads the
/// frames back). The frames drawn are the same either way.
void SetHeadlessPresent(bool headless);
/// Copies the virtual screen's RGB pixels into rgb (width * height * 3 bytes, top row first).
/// False when no display is open.
bool ReadDisplayPixels(uint8_t* rgb);
/// Sets what happens when the window system is lost for good while the window is open (the X
/// server goes away, or another client destroys the window). The window and the GL context can
/// no longer be used then, not even to close them, so handler(reason) must end the process
/// without touching either; reason is one line without a newline. Without a handler (nullptr)
/// the process ends with status 1.
void SetDisplayLostHandler(void (*handler)(const char* reason));
/// Address of a GL entry point of the current context, nullptr when it has none.
void* GetGlProcAddress(const char* name);

/// Closes the context and the window, shows the cursor again and shuts the video subsystem
/// down. Safe when nothing is open.
void CloseDisplay();
