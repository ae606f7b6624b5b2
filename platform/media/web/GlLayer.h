// Desktop GL's rules on top of the browser's GL emulation (WebGL 1 under emscripten's legacy GL
// emulation), for the web build only: this header is put in front of every source of that build
// (the program's and GLU's), and turns the calls whose desktop meaning the emulation does not
// keep into calls of the layer.
//   - Immediate mode with current values: a colour or texture coordinate set once holds for
//     every later vertex; colours clamped to [0, 1]; quads, quad strips and polygons drawn as
//     triangles; every primitive sent as one array draw with all attributes.
//   - Vertex arrays (glDrawArrays) read through the same path, with the pointers as last set.
//   - Display lists of primitives and translations (the outline font's).
//   - glPushAttrib / glPopAttrib and the client pair, for the bits the program uses.
//   - glTexImage2D with an internal format of 1 to 4 and 32-bit texels; the pixel-store modes
//     WebGL 1 lacks are ignored (and read as 0); proxy textures always fit; texture
//     coordinate generation and the hints WebGL 1 lacks are ignored.
// Main thread only; owns the layer's state (lists, saved attributes, the current values).
#pragma once

#include <GL/gl.h>

#ifdef __cplusplus
extern "C" {
#endif

void MirnGlBegin(GLenum mode);
void MirnGlEnd(void);
void MirnGlVertex2f(GLfloat x, GLfloat y);
void MirnGlVertex3f(GLfloat x, GLfloat y, GLfloat z);
void MirnGlVertex3fv(const GLfloat* v);
void MirnGlColor3f(GLfloat r, GLfloat g, GLfloat b);
void MirnGlColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a);
void MirnGlColor3fv(const GLfloat* v);
void MirnGlTexCoord2f(GLfloat s, GLfloat t);
void MirnGlNormal3f(GLfloat x, GLfloat y, GLfloat z);
void MirnGlNormal3fv(const GLfloat* v);
void MirnGlEnableClientState(GLenum array);
void MirnGlDisableClientState(GLenum array);
void MirnGlVertexPointer(GLint size, GLenum type, GLsizei stride, const void* pointer);
void MirnGlColorPointer(GLint size, GLenum type, GLsizei stride, const void* pointer);
void MirnGlTexCoordPointer(GLint size, GLenum type, GLsizei stride, const void* pointer);
void MirnGlNormalPointer(GLenum type, GLsizei stride, const void* pointer);
void MirnGlDrawArrays(GLenum mode, GLint first, GLsizei count);
GLuint MirnGlGenLists(GLsizei range);
void MirnGlNewList(GLuint list, GLenum mode);
void MirnGlEndList(void);
void MirnGlCallLists(GLsizei n, GLenum type, const void* lists);
void MirnGlListBase(GLuint base);
void MirnGlDeleteLists(GLuint list, GLsizei range);
void MirnGlTranslatef(GLfloat x, GLfloat y, GLfloat z);
void MirnGlPushAttrib(GLbitfield mask);
void MirnGlPopAttrib(void);
void MirnGlPushClientAttrib(GLbitfield mask);
void MirnGlPopClientAttrib(void);
void MirnGlTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width,
                      GLsizei height, GLint border, GLenum format, GLenum type, const void* pixels);
void MirnGlCopyTexImage2D(GLenum target, GLint level, GLenum internalFormat, GLint x, GLint y,
                          GLsizei width, GLsizei height, GLint border);
void MirnGlPixelStorei(GLenum name, GLint value);
void MirnGlGetIntegerv(GLenum name, GLint* values);
void MirnGlGetTexLevelParameteriv(GLenum target, GLint level, GLenum name, GLint* values);
void MirnGlTexGeni(GLenum coord, GLenum name, GLint value);
void MirnGlTexEnvi(GLenum target, GLenum name, GLint value);
void MirnGlHint(GLenum target, GLenum mode);
void MirnGlRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z);
void MirnGlMatrixMode(GLenum mode);

#ifdef __cplusplus
}
#endif

// The layer's own source calls the emulation's functions themselves.
#ifndef MIRN_GL_LAYER_SELF
#define glBegin MirnGlBegin
#define glEnd MirnGlEnd
#define glVertex2f MirnGlVertex2f
#define glVertex3f MirnGlVertex3f
#define glVertex3fv MirnGlVertex3fv
#define glColor3f MirnGlColor3f
#define glColor4f MirnGlColor4f
#define glColor3fv MirnGlColor3fv
#define glTexCoord2f MirnGlTexCoord2f
#define glNormal3f MirnGlNormal3f
#define glNormal3fv MirnGlNormal3fv
#define glEnableClientState MirnGlEnableClientState
#define glDisableClientState MirnGlDisableClientState
#define glVertexPointer MirnGlVertexPointer
#define glColorPointer MirnGlColorPointer
#define glTexCoordPointer MirnGlTexCoordPointer
#define glNormalPointer MirnGlNormalPointer
#define glDrawArrays MirnGlDrawArrays
#define glGenLists MirnGlGenLists
#define glNewList MirnGlNewList
#define glEndList MirnGlEndList
#define glCallLists MirnGlCallLists
#define glListBase MirnGlListBase
#define glDeleteLists MirnGlDeleteLists
#define glTranslatef MirnGlTranslatef
#define glPushAttrib MirnGlPushAttrib
#define glPopAttrib MirnGlPopAttrib
#define glPushClientAttrib MirnGlPushClientAttrib
#define glPopClientAttrib MirnGlPopClientAttrib
#define glTexImage2D MirnGlTexImage2D
#define glCopyTexImage2D MirnGlCopyTexImage2D
#define glPixelStorei MirnGlPixelStorei
#define glGetIntegerv MirnGlGetIntegerv
#define glGetTexLevelParameteriv MirnGlGetTexLevelParameteriv
#define glTexGeni MirnGlTexGeni
#define glTexEnvi MirnGlTexEnvi
#define glHint MirnGlHint
#define glRotatef MirnGlRotatef
#define glMatrixMode MirnGlMatrixMode
#endif
