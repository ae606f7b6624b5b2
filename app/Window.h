// The program's one window and its GL context, seen from the application: creation at the
// desktop's size, the render state every pass starts from, the event handler that turns Escape
// and a close request into the end of the run, and the tear-down. The window system itself lives
// in platform/media/Display; this module never draws and never prints.
#pragma once

#include "platform/media/Display.h"
#include "render/GlState.h"

#include <cstdint>

/// 1 once Escape or a close request has been seen; cleared at start-up and by InitRenderState.
extern uint8_t quitRequested;

/// Chooses the window system CreateMainWindow opens (default: the system's own, full screen;
/// the headless capture and the tests choose DISPLAY_DRIVER_OFFSCREEN).
void SelectWindowDriver(DisplayDriver driver);
/// Opens the full-screen window with its GL context and the 800 x 600 virtual screen.
/// False (and nothing open) when there is no display or no GL context; WindowFailureReason says
/// why.
bool CreateMainWindow(const char* title, int width, int height);
/// Why CreateMainWindow failed, one line without a newline; "" after a success.
const char* WindowFailureReason();
/// Viewport, projection and the initial GL state (SetInitialGlState at the size asked for);
/// clears quitRequested. 1, or in intro-dev the answer of the extension check; there it also
/// fetches fogCoordfEXT.
int InitRenderState();
/// The window procedure: Escape test on every event, a close request posts a quit.
void MainWindowProc(const DisplayEvent& event);
/// Closes the GL context and the window and shows the cursor again; safe when nothing is open.
void DestroyMainWindow();

/// intro-dev: glutInit once at start-up (the vehicle's solids need it). False, with a reason in
/// WindowFailureReason, when there is no X display, where freeglut would end the process.
/// The other builds do nothing and answer true.
bool StartGlut(int* argc, char** argv);

/// True when extensionList (names separated by spaces) lists name in the check's sense: some
/// entry holds all of name's characters in the same order.
bool ExtensionListed(const char* extensionList, const char* name);
