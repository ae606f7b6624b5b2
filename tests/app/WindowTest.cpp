// The window module: the extension check's matching rule, the initial render state, the
// Escape test's order of events, and (in the intro-dev form) the fetched fog entry point.
#include "app/Window.h"
#include "platform/media/Display.h"
#include "support/GlTestContext.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <SDL2/SDL.h>
#endif
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

#ifdef _WIN32
BOOL CALLBACK TakeDemoWindow(HWND window, LPARAM found) {
    char name[16] = "";
    GetClassNameA(window, name, sizeof name);
    if (std::strcmp(name, "Demo") != 0) {
        return TRUE;
    }
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

// This thread's window of class "Demo" (other test programs on the same desktop have theirs).
HWND OwnWindow() {
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), TakeDemoWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}
#endif

// Queues a key event as the window system delivers one: key is Escape or Space.
enum class TestKey { ESCAPE, SPACE };
bool QueueKey(TestKey key, bool down) {
#ifdef _WIN32
    HWND window = OwnWindow();
    WPARAM code = key == TestKey::ESCAPE ? VK_ESCAPE : VK_SPACE;
    LPARAM flags = down ? 1 : static_cast<LPARAM>(0xC0000001u);
    return window != nullptr &&
           PostMessageA(window, down ? WM_KEYDOWN : WM_KEYUP, code, flags) != FALSE;
#else
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = key == TestKey::ESCAPE ? SDL_SCANCODE_ESCAPE : SDL_SCANCODE_SPACE;
    event.key.keysym.sym = key == TestKey::ESCAPE ? SDLK_ESCAPE : SDLK_SPACE;
    return SDL_PushEvent(&event) == 1;
#endif
}

// Queues an event of a kind the program does not tell apart.
bool QueueOtherEvent() {
#ifdef _WIN32
    HWND window = OwnWindow();
    return window != nullptr && PostMessageA(window, WM_USER, 0, 0) != FALSE;
#else
    SDL_Event user{};
    user.type = SDL_USEREVENT;
    return SDL_PushEvent(&user) == 1;
#endif
}

} // namespace

TEST(ExtensionCheck, ANameIsListedWhenOneEntryHoldsItsCharactersInOrder) {
    struct Case {
        const char* list;
        const char* name;
        bool listed;
    };
    const Case cases[] = {
        {"GL_ARB_multitexture", "GL_ARB_multitexture", true},
        {"GL_EXT_a GL_ARB_multitexture GL_EXT_b", "GL_ARB_multitexture", true},
        {"GL_EXT_a GL_EXT_b GL_ARB_multitexture", "GL_ARB_multitexture", true},
        // The check matches a subsequence of one entry, not the exact name.
        {"GL_ARB_multitexture_extra", "GL_ARB_multitexture", true},
        {"xGxLx_ARB_multitexture", "GL_ARB_multitexture", true},
        // Characters spread over two entries do not count.
        {"GL_ARB_multi texture", "GL_ARB_multitexture", false},
        {"GL_ARB_multitextur", "GL_ARB_multitexture", false},
        {"GL_EXT_texture_env_add", "GL_EXT_texture_env_combine", false},
        {"", "GL_ARB_multitexture", false},
        {"  GL_EXT_texture_env_combine  ", "GL_EXT_texture_env_combine", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtensionListed(c.list, c.name), c.listed) << "'" << c.list << "'";
    }
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!OpenGlTestContext()) {
            GTEST_SKIP() << GlTestContextFailure();
        }
    }
    void TearDown() override { CloseGlTestContext(); }
};

TEST_F(WindowTest, InitRenderStateSetsTheProjectionAndStateAndClearsTheQuitFlag) {
    quitRequested = 1;
    glDisable(GL_DEPTH_TEST);
    glViewport(0, 0, 10, 10);
    int answer = InitRenderState();
    EXPECT_EQ(quitRequested, 0);
    EXPECT_EQ(answer, 1); // 1 in every build on Mesa (it lists both extensions)
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 800);
    EXPECT_EQ(viewport[3], 600);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    GLint depthFunc = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    EXPECT_EQ(depthFunc, GL_LESS);
    GLint matrixMode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
    EXPECT_EQ(matrixMode, GL_MODELVIEW);
    // gluPerspective(45, 4/3, 0.5, 2000): m[5] = cot(22.5 deg), m[0] = m[5] / (4/3).
    GLfloat projection[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    double cotangent = 1.0 / std::tan(22.5 * 3.14159265358979 / 180.0);
    EXPECT_NEAR(projection[5], cotangent, 1e-5);
    EXPECT_NEAR(projection[0], cotangent * 0.75, 1e-5);
    EXPECT_NEAR(projection[10], -(2000.0 + 0.5) / (2000.0 - 0.5), 1e-5);
#if MIRN_DEV
    EXPECT_NE(fogCoordfEXT, nullptr);
#else
    EXPECT_EQ(fogCoordfEXT, nullptr);
#endif
}

TEST_F(WindowTest, EscapePressedAndReleasedDuringLoadingIsStillSeen) {
    // Both events wait in the queue (nothing is taken while loading); the window procedure sees
    // the key down when the first of them is taken, as a key state read in event order does.
    ASSERT_TRUE(QueueKey(TestKey::ESCAPE, true));
    ASSERT_TRUE(QueueKey(TestKey::ESCAPE, false));
    quitRequested = 0;
    DisplayEvent event{};
    bool quitSeenAfterFirstKey = false;
    int keys = 0;
    while (PollDisplayEvent(&event)) {
        MainWindowProc(event);
        if (event.kind == DISPLAY_EVENT_KEY && ++keys == 1) {
            quitSeenAfterFirstKey = quitRequested == 1;
        }
    }
    EXPECT_EQ(keys, 2);
    EXPECT_TRUE(quitSeenAfterFirstKey);
    EXPECT_FALSE(EscapeKeyDown());
    quitRequested = 0;
}

TEST_F(WindowTest, OtherKeysAndEventsDoNotEndTheRun) {
    ASSERT_TRUE(QueueKey(TestKey::SPACE, true));
    ASSERT_TRUE(QueueOtherEvent());
    quitRequested = 0;
    DisplayEvent event{};
    while (PollDisplayEvent(&event)) {
        EXPECT_NE(event.kind, DISPLAY_EVENT_QUIT);
        MainWindowProc(event);
    }
    EXPECT_EQ(quitRequested, 0);
}
