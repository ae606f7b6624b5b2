/*
 * Thin wrappers over global GL context state that keep no copy of it, so a setting lasts until
 * another call changes it.
 */
#include "render/GlState.h"

#include <GL/gl.h>
#include <GL/glu.h>

void (*fogCoordfEXT)(float) = nullptr;

void ClearFrame() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void EnableAdditiveBlend() {
    glBlendFunc(GL_ONE, GL_ONE);
    glEnable(GL_BLEND);
}

void DisableBlend() {
    // The blend function stays as last set, so code enabling blending directly must set its own.
    glDisable(GL_BLEND);
}

void SetProjection(int width, int height) {
    if (height == 0) {
        height = 1;
    }
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Dividing as integers would turn 800 / 600 into 1 instead of 1.333.
    gluPerspective(45.0, static_cast<double>(width) / static_cast<double>(height), 0.5, 2000.0);
    // Passes call glLoadIdentity without selecting a matrix; with GL_PROJECTION still current they
    // would wipe the perspective.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void SetInitialGlState(int width, int height) {
    SetProjection(width, height);
    glShadeModel(GL_SMOOTH);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glEnable(GL_TEXTURE_2D);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
}
