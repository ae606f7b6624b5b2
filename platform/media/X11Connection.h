// The X connection of the program's window, watched for its loss: the X server going away (an
// I/O error on the connection) or the window destroyed by another client (protocol errors on
// it). Once either happens the window and its GL context are gone for good: Mesa blocks or
// fails in every later call, so the run cannot go on drawing, and Xlib's default handlers would
// end the process at once, leaving the run's files behind. The watch hands the loss to one
// handler instead, which is expected to end the process itself. Used by platform/media/Display
// only.
#pragma once

#include <cstdint>

/// Starts watching the connection that sdlWindow (an SDL_Window of the X11 driver) lives on.
/// onLost(reason) is called on the thread that met the error, from inside Xlib, and must not
/// return or call Xlib; reason is one line without a newline. Does nothing for other drivers.
void WatchX11Connection(void* sdlWindow, void (*onLost)(const char* reason));
/// Puts back the error handlers that were there before WatchX11Connection; safe to repeat.
void StopWatchingX11Connection();
