/*
 * Gives the program a picture of fixed size and shows it in a window of another size, keeping its
 * proportions. Where the context has frame buffer objects, drawing goes to an off-screen buffer
 * that is blitted to the window; otherwise the window's lower-left corner is copied to a texture
 * and drawn back enlarged. Both ways place the picture with FitPictureInWindow and keep their GL
 * names in two file-wide records. After a blit, drawing goes to the window until BindVirtualScreen
 * is called. Everything that calls GL needs the context that owns those names to be current.
 */
#include "platform/media/VirtualScreen.h"

#include "platform/media/Display.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>
#include <vector>

namespace {

// The frame-buffer-object entry points, fetched from the context: the ARB (core) names first,
// then the EXT ones. Both sets take the same arguments and share the enum values used here.
struct FrameBufferApi {
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
    PFNGLGENRENDERBUFFERSPROC genRenderbuffers = nullptr;
    PFNGLDELETERENDERBUFFERSPROC deleteRenderbuffers = nullptr;
    PFNGLBINDRENDERBUFFERPROC bindRenderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus = nullptr;
    PFNGLBLITFRAMEBUFFERPROC blitFramebuffer = nullptr;
};

// The names are valid only in the context that made them. A default-constructed record means no
// virtual screen, and the failure and delete paths return to that state.
struct VirtualScreenState {
    FrameBufferApi api;
    int width = 0;
    int height = 0;
    GLuint frameBuffer = 0;  // 0 when there is no virtual screen
    GLuint colourBuffer = 0; // RGBA8 render buffer
    GLuint depthBuffer = 0;  // 24-bit depth render buffer
};

VirtualScreenState screen;

// The texture the corner of the window is copied into when there is no virtual screen: the
// smallest power-of-two square that holds it (OpenGL 1.1 has no other sizes).
struct CornerTexture {
    // Stays 0 until ScaleCornerIntoWindow first has something to scale.
    GLuint name = 0;
    int size = 0;
};

CornerTexture corner;

// Gives 1024 for 640 and for 1024, and 1 for zero or less. The value must not exceed 2^30, the
// largest power of two an int holds.
int PowerOfTwoAtLeast(int value) {
    int size = 1;
    while (size < value) {
        size *= 2;
    }
    return size;
}

// Stores the address even when it is null, so a failed fetch overwrites any older pointer in
// target.
template <typename Function>
bool FetchEntry(Function& target, GlProcLookup lookup, const char* arb, const char* ext) {
    void* address = lookup(arb);
    if (address == nullptr) {
        address = lookup(ext);
    }
    target = reinterpret_cast<Function>(address);
    return target != nullptr;
}

// Fetches the entry points; false when the context offers no frame buffer objects with blits.
bool FetchFrameBufferApi(FrameBufferApi& api, GlProcLookup lookup) {
    bool arb = GlExtensionListed("GL_ARB_framebuffer_object");
    // The EXT form splits blitting into an extension of its own, so both must be listed; the ARB
    // extension includes it.
    bool ext = GlExtensionListed("GL_EXT_framebuffer_object") &&
               GlExtensionListed("GL_EXT_framebuffer_blit");
    if (!arb && !ext) {
        return false;
    }
    // The &= doesn't short-circuit: each entry is looked up even after one has failed, and a
    // single missing one makes the result false.
    bool ok = true;
    ok &= FetchEntry(api.genFramebuffers, lookup, "glGenFramebuffers", "glGenFramebuffersEXT");
    ok &= FetchEntry(api.deleteFramebuffers, lookup, "glDeleteFramebuffers",
                     "glDeleteFramebuffersEXT");
    ok &= FetchEntry(api.bindFramebuffer, lookup, "glBindFramebuffer", "glBindFramebufferEXT");
    ok &= FetchEntry(api.genRenderbuffers, lookup, "glGenRenderbuffers", "glGenRenderbuffersEXT");
    ok &= FetchEntry(api.deleteRenderbuffers, lookup, "glDeleteRenderbuffers",
                     "glDeleteRenderbuffersEXT");
    ok &= FetchEntry(api.bindRenderbuffer, lookup, "glBindRenderbuffer", "glBindRenderbufferEXT");
    ok &= FetchEntry(api.renderbufferStorage, lookup, "glRenderbufferStorage",
                     "glRenderbufferStorageEXT");
    ok &= FetchEntry(api.framebufferRenderbuffer, lookup, "glFramebufferRenderbuffer",
                     "glFramebufferRenderbufferEXT");
    ok &= FetchEntry(api.checkFramebufferStatus, lookup, "glCheckFramebufferStatus",
                     "glCheckFramebufferStatusEXT");
    ok &= FetchEntry(api.blitFramebuffer, lookup, "glBlitFramebuffer", "glBlitFramebufferEXT");
    return ok;
}

} // namespace

// Matches whole entries of the space-separated list. A plain substring search would find
// GL_EXT_texture inside GL_EXT_texture3D; here the '3' after the match rejects it and the search
// goes on one character further.
bool GlExtensionListed(const char* name) {
    const char* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    size_t length = std::strlen(name);
    if (list == nullptr || length == 0) {
        return false;
    }
    for (const char* at = std::strstr(list, name); at != nullptr; at = std::strstr(at + 1, name)) {
        // The comparison with list comes first, so at[-1] is never read before the start of the
        // string.
        bool startsEntry = at == list || at[-1] == ' ';
        bool endsEntry = at[length] == ' ' || at[length] == '\0';
        if (startsEntry && endsEntry) {
            return true;
        }
    }
    return false;
}

// Any earlier virtual screen must be deleted first, because its names are overwritten here. On
// success the new buffer is left bound as the drawing target; on failure the record is empty
// again.
bool CreateVirtualScreen(int width, int height, GlProcLookup lookup) {
    FrameBufferApi& api = screen.api;
    if (!FetchFrameBufferApi(api, lookup)) {
        screen = VirtualScreenState{};
        return false;
    }
    screen.width = width;
    screen.height = height;
    // Empties GL's queue of older errors, so the glGetError check below reports only what this
    // setup caused.
    while (glGetError() != GL_NO_ERROR) {
    }
    api.genFramebuffers(1, &screen.frameBuffer);
    api.genRenderbuffers(1, &screen.colourBuffer);
    api.genRenderbuffers(1, &screen.depthBuffer);
    api.bindFramebuffer(GL_FRAMEBUFFER, screen.frameBuffer);
    api.bindRenderbuffer(GL_RENDERBUFFER, screen.colourBuffer);
    api.renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    api.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                screen.colourBuffer);
    api.bindRenderbuffer(GL_RENDERBUFFER, screen.depthBuffer);
    api.renderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    api.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                screen.depthBuffer);
    // Unbinding doesn't detach: both render buffers stay attached to the frame buffer.
    api.bindRenderbuffer(GL_RENDERBUFFER, 0);
    // The status covers an unsupported combination of attachments, the error check a storage
    // request that failed, such as one for lack of memory.
    bool complete = api.checkFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE &&
                    glGetError() == GL_NO_ERROR;
    if (!complete) {
        // Also binds the window's own buffer again, so the caller can go on drawing there.
        DeleteVirtualScreen();
        return false;
    }
    // New storage has undefined contents, so it is cleared before use. The viewport and the
    // transparent black clear colour stay set for the caller.
    glViewport(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    return true;
}

bool VirtualScreenExists() {
    return screen.frameBuffer != 0;
}

// Saves and restores the clear colour, colour mask and scissor switch, but not the frame buffer
// bindings: reading stays on the virtual screen and drawing on the window. Call BindVirtualScreen
// before drawing the next frame.
void BlitVirtualScreen(int windowWidth, int windowHeight) {
    if (screen.frameBuffer == 0) {
        return;
    }
    FrameBufferApi& api = screen.api;
    GLfloat clearColour[4];
    GLboolean colourMask[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour);
    glGetBooleanv(GL_COLOR_WRITEMASK, colourMask);
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);

    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    FitPictureInWindow(screen.width, screen.height, windowWidth, windowHeight, x, y, width, height);
    // A scissor left on would cut both the clear and the blit, and a colour mask would keep
    // channels of the clear from being written.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    api.bindFramebuffer(GL_READ_FRAMEBUFFER, screen.frameBuffer);
    api.bindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The clear paints the bands the picture doesn't cover.
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Both rectangles are given as opposite corners, not as a corner and a size, hence x + width
    // and y + height.
    api.blitFramebuffer(0, 0, screen.width, screen.height, x, y, x + width, y + height,
                        GL_COLOR_BUFFER_BIT, GL_LINEAR);

    glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);
    glColorMask(colourMask[0], colourMask[1], colourMask[2], colourMask[3]);
    if (scissor == GL_TRUE) {
        glEnable(GL_SCISSOR_TEST);
    }
}

// Works on the window's own buffer: the picture must already be drawn in its lower-left width by
// height pixels, and is replaced by the scaled one.
void ScaleCornerIntoWindow(int width, int height, int windowWidth, int windowHeight) {
    if (windowWidth <= width && windowHeight <= height) {
        return; // the corner is the whole window
    }
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    GLint boundTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &boundTexture);
    int size = PowerOfTwoAtLeast(width > height ? width : height);
    // The texture is kept between calls and gets new storage only when the needed square changes;
    // its name is reused.
    if (corner.name == 0 || corner.size != size) {
        if (corner.name == 0) {
            glGenTextures(1, &corner.name);
        }
        corner.size = size;
        glBindTexture(GL_TEXTURE_2D, corner.name);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, size, size, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, corner.name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    // Must come before the clear below, which wipes the corner being copied. The square is at
    // least as large as the longer side, so the copy always fits.
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, width, height);

    // Nothing of the program's state may touch the quad: plain texturing, every test off.
    for (GLenum capability :
         {GL_DEPTH_TEST, GL_BLEND, GL_SCISSOR_TEST, GL_ALPHA_TEST, GL_STENCIL_TEST, GL_CULL_FACE,
          GL_LIGHTING, GL_FOG, GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_COLOR_LOGIC_OP, GL_DITHER}) {
        glDisable(capability);
    }
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glViewport(0, 0, windowWidth, windowHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // glPushAttrib doesn't save the matrices themselves, so each of the three is pushed on its own
    // stack before it is replaced.
    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // One unit is one window pixel with the origin at the lower left, so the numbers from
    // FitPictureInWindow serve directly as vertices.
    glOrtho(0.0, windowWidth, 0.0, windowHeight, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    int x = 0;
    int y = 0;
    int shownWidth = 0;
    int shownHeight = 0;
    FitPictureInWindow(width, height, windowWidth, windowHeight, x, y, shownWidth, shownHeight);
    // The picture fills only part of the square texture: 640 by 480 in a 1024 square gives right =
    // 0.625 and top = 0.46875.
    float right = static_cast<float>(width) / static_cast<float>(size);
    float top = static_cast<float>(height) / static_cast<float>(size);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2i(x, y);
    glTexCoord2f(right, 0.0f);
    glVertex2i(x + shownWidth, y);
    glTexCoord2f(right, top);
    glVertex2i(x + shownWidth, y + shownHeight);
    glTexCoord2f(0.0f, top);
    glVertex2i(x, y + shownHeight);
    glEnd();

    // Popped before glPopAttrib, since these lines change the matrix mode that it puts back.
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(boundTexture));
    glPopAttrib(); // the matrix mode, the viewport, the colours and the switches as they were
}

// Makes the virtual screen the target for both drawing and reading; without one it does nothing,
// and the window stays the target.
void BindVirtualScreen() {
    if (screen.frameBuffer != 0) {
        screen.api.bindFramebuffer(GL_FRAMEBUFFER, screen.frameBuffer);
    }
}

// Needs the context still current. The corner texture is freed even when no virtual screen exists,
// as it belongs to the other way of scaling.
void DeleteVirtualScreen() {
    if (corner.name != 0) {
        glDeleteTextures(1, &corner.name);
    }
    if (screen.frameBuffer != 0) {
        // Puts the window's buffer back as the target before the bound one is deleted.
        screen.api.bindFramebuffer(GL_FRAMEBUFFER, 0);
        screen.api.deleteFramebuffers(1, &screen.frameBuffer);
        screen.api.deleteRenderbuffers(1, &screen.colourBuffer);
        screen.api.deleteRenderbuffers(1, &screen.depthBuffer);
    }
    ForgetVirtualScreen();
}

// Makes no GL call, so it also works once the context is gone. While the context lives, use
// DeleteVirtualScreen, or the objects stay allocated with their names lost.
void ForgetVirtualScreen() {
    screen = VirtualScreenState{};
    corner = CornerTexture{};
}

// Reads the lower-left width by height pixels of whatever buffer is bound for reading. The caller
// provides rgb with room for width * height * 3 bytes.
void ReadFramePixels(int width, int height, uint8_t* rgb) {
    // RGBA is the frame buffer's own layout, so the driver copies it without converting (several
    // times faster than asking for RGB); the alpha byte is dropped here.
    GLint packAlignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    // Rows must follow each other without padding for the offsets below: with an alignment of 8, a
    // row of 3 pixels would take 16 bytes instead of 12. The caller's setting is put back after
    // the read.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    const size_t pixels = static_cast<size_t>(width);
    std::vector<uint8_t> bottomUp(pixels * 4 * static_cast<size_t>(height));
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    // GL counts rows from the bottom; pictures are stored top row first.
    for (int row = 0; row < height; ++row) {
        // For a height of 480, output row 0 comes from row 479 of the read and row 479 from row 0.
        const uint8_t* from = bottomUp.data() + static_cast<size_t>(height - 1 - row) * pixels * 4;
        uint8_t* to = rgb + static_cast<size_t>(row) * pixels * 3;
        for (size_t x = 0; x < pixels; ++x) {
            to[3 * x] = from[4 * x];
            to[3 * x + 1] = from[4 * x + 1];
            to[3 * x + 2] = from[4 * x + 2];
        }
    }
}

// Finds the largest centred rectangle with the screen's proportions. A 640 by 480 screen in a 1920
// by 1080 window first gives a height of 1440, which is too tall, so the height becomes 1080, the
// width 1440, and x = 240, y = 0. The screen's width and height must not be zero, as both serve as
// divisors.
void FitPictureInWindow(int screenWidth, int screenHeight, int windowWidth, int windowHeight,
                        int& x, int& y, int& width, int& height) {
    // Full width first; when that is too tall, full height instead (bands at the sides).
    width = windowWidth;
    // Multiplies in 64 bits, as the product of two large sizes could overflow an int; the division
    // drops any fraction.
    height = static_cast<int>(static_cast<long long>(windowWidth) * screenHeight / screenWidth);
    if (height > windowHeight) {
        height = windowHeight;
        width = static_cast<int>(static_cast<long long>(windowHeight) * screenWidth / screenHeight);
    }
    // When the spare space is odd, the extra pixel goes to the band on the far side.
    x = (windowWidth - width) / 2;
    y = (windowHeight - height) / 2;
}
