// The virtual 800 x 600 screen both window systems draw into: an offscreen frame buffer (colour
// and depth render buffers) bound for drawing and reading, scaled into the window keeping its
// aspect when a frame is shown, and read back top row first; where the context has no frame
// buffer objects, the frame drawn into the window's corner is scaled over the window through a
// texture instead. Needs a current GL context; owns the frame buffer objects and the texture it
// makes and nothing else. Never prints.
#pragma once

#include <cstdint>

/// Looks up a GL entry point of the current context (the window system's own lookup).
using GlProcLookup = void* (*)(const char* name);

/// Makes the frame buffer of width x height, binds it and clears it black. False (nothing left
/// made or bound) when the context offers no frame buffer objects with blits or refuses them.
bool CreateVirtualScreen(int width, int height, GlProcLookup lookup);
/// True while a virtual screen exists.
bool VirtualScreenExists();
/// Copies the virtual screen scaled into the window's own frame buffer (windowWidth x
/// windowHeight) with black bands around it; the window's buffers are then ready to swap.
/// Keeps the clear colour, colour mask and scissor test the program set.
void BlitVirtualScreen(int windowWidth, int windowHeight);
/// Where a frame shown puts a screenWidth x screenHeight picture in a window of the given size:
/// the largest rectangle of the picture's aspect, centred (bands left black elsewhere).
void FitPictureInWindow(int screenWidth, int screenHeight, int windowWidth, int windowHeight,
                        int& x, int& y, int& width, int& height);
/// Without a virtual screen, in a window larger than the picture: the program has drawn its
/// width x height frame into the lower-left corner of the window's back buffer. Copies that
/// corner into a texture and draws it over the window scaled keeping its aspect, with black
/// bands around it, so the window's buffers are ready to swap; OpenGL 1.1 only. Keeps every GL
/// state the program sees (attributes, matrices, the bound texture). Does nothing when the
/// window is no larger than the picture.
void ScaleCornerIntoWindow(int width, int height, int windowWidth, int windowHeight);
/// Binds the virtual screen again for drawing and reading (after the swap).
void BindVirtualScreen();
/// Deletes the frame buffer objects and the texture ScaleCornerIntoWindow made (the context must
/// still be current); safe when none.
void DeleteVirtualScreen();
/// Forgets the frame buffer objects and the corner's texture without deleting them (their
/// context is already gone).
void ForgetVirtualScreen();
/// Reads width x height RGB pixels of the bound read buffer into rgb, top row first.
void ReadFramePixels(int width, int height, uint8_t* rgb);
/// True when the current context's extension string lists name exactly.
bool GlExtensionListed(const char* name);
