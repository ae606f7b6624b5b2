#include "scenes/Placeholder.h"

#include <GL/gl.h>

void DrawPlaceholderScene(int kind) {
    // Eight distinct greys from 0.2 to 0.76, darkest for kind 0.
    float grey = 0.2f + 0.08f * static_cast<float>(kind);
    glViewport(0, 0, 800, 600);
    glClearColor(grey, grey, grey, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
}
