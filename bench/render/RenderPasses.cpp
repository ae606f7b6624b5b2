// Milliseconds per call of the passes every frame of the timeline runs, drawn headless at
// 800 x 600 on SDL's offscreen driver with Mesa's software renderer: PresentFrame with the
// scenes' 40000 grain count (20000 squares in one batch), DrawRadialBlur (41 screen quads),
// DrawImageQuad, DrawBlackoutPulse, and a frame's worth of timed text (15 lines); plus the
// one-time CreateOutlineFont. Each timing ends with glFinish so the renderer's work counts.
//
//     render-passes [--calls N]      (default 50 calls per pass)
//
// LP_NUM_THREADS=2 limits the renderer's threads. Needs no files: the textures are made here.
#include "app/Assets.h"
#include "app/Timeline.h"
#include "app/Window.h"
#include "render/ImagePasses.h"
#include "render/OutlineFont.h"

#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

double NowMilliseconds() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// Average milliseconds of one call of pass over calls calls, after one warm-up call.
double TimePass(int calls, const std::function<void()>& pass) {
    pass();
    glFinish();
    double start = NowMilliseconds();
    for (int i = 0; i < calls; ++i) {
        pass();
    }
    glFinish();
    return (NowMilliseconds() - start) / calls;
}

} // namespace

int main(int argc, char** argv) {
    int calls = 50;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) {
            calls = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: render-passes [--calls N]\n");
            return 2;
        }
    }
    if (calls <= 0) {
        std::fprintf(stderr, "render-passes: --calls needs a positive count\n");
        return 2;
    }
    SelectWindowDriver(DISPLAY_DRIVER_OFFSCREEN);
    if (!CreateMainWindow("Demo", 800, 600)) {
        std::fprintf(stderr, "render-passes: %s\n", WindowFailureReason());
        return 1;
    }
    InitRenderState();

    double fontStart = NowMilliseconds();
    CreateOutlineFont();
    double fontMilliseconds = NowMilliseconds() - fontStart;

    // A grey picture with some detail in every render target the passes read.
    std::vector<uint8_t> picture(RENDER_TARGET_SIZE * RENDER_TARGET_SIZE * 3);
    for (size_t i = 0; i < picture.size(); ++i) {
        picture[i] = static_cast<uint8_t>((i * 37) % 251);
    }
    for (TextureBank* bank : {&screenTexture, &workTextureA}) {
        CreateBlankTexture(*bank, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, 3, GL_RGB, 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, GL_RGB,
                        GL_UNSIGNED_BYTE, picture.data());
    }

    struct Row {
        const char* name;
        std::function<void()> pass;
    };
    const Row rows[] = {
        {"PresentFrame (40000: 20000 grain squares)", [] { PresentFrame(40000); }},
        {"PresentFrame (0: the picture only)", [] { PresentFrame(0); }},
        {"DrawRadialBlur (41 quads)", [] { DrawRadialBlur(workTextureA, 0, 1.0f); }},
        {"DrawImageQuad", [] { DrawImageQuad(workTextureA, 0, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f); }},
        {"DrawBlackoutPulse", [] { DrawBlackoutPulse(1.0f, 0.5f, 1.0f); }},
        {"DrawTimedText (15 lines of 20 letters)",
         [] {
             for (int line = 0; line < 15; ++line) {
                 DrawTimedText("asking about prods 1", -4.0f, 4.0f - line * 0.6f, -20.0f, 0.0f,
                               10.0f, 5.0f, 1.0f);
             }
         }},
        {"CopyFrameToTexture (512 x 512)",
         [] { CopyFrameToTexture(workTextureA, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE); }},
    };
    std::printf("CreateOutlineFont: %.1f ms (255 glyphs, once at start-up)\n", fontMilliseconds);
    for (const Row& row : rows) {
        ClearFrame();
        std::printf("%-45s %8.3f ms per call\n", row.name, TimePass(calls, row.pass));
    }
    DeleteOutlineFont();
    DestroyMainWindow();
    return 0;
}
