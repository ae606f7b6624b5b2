// The window system on Windows: one WS_POPUP window of the class "Demo" covering the desktop at
// its own size (the display mode is never changed), a double-buffered RGBA pixel format with a
// 16-bit depth buffer, a wgl context current on the main thread, the message pump and the
// Escape key state. The virtual screen (platform/media/VirtualScreen) is shown scaled 4 : 3 inside
// the window; without frame buffer objects the frame drawn into the window's corner is scaled
// over it through a texture.
#include "platform/media/Display.h"

#include "platform/media/VirtualScreen.h"

#include <windows.h>

#include <GL/gl.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* WINDOW_CLASS = "Demo";

using SwapIntervalFunction = BOOL(WINAPI*)(int interval);

struct DisplayState {
    HINSTANCE instance = nullptr;
    HWND window = nullptr;
    HDC deviceContext = nullptr;
    HGLRC renderContext = nullptr;
    bool classRegistered = false;
    bool cursorHidden = false;
    bool displayKeptOn = false; // the system is told the display is in use while the run lasts
    int width = VIRTUAL_SCREEN_WIDTH;
    int height = VIRTUAL_SCREEN_HEIGHT;
    // What the window procedure saw while the last message was dispatched (or while sent
    // messages were delivered inside PeekMessageA): PollDisplayEvent turns it into one event.
    bool closeSeen = false;
    bool keySeen = false;
    bool keyWasEscape = false;
    bool escapeDown = false; // as of the key messages taken so far, synthetic ones included
    void (*presentObserver)(void*) = nullptr;
    void* presentContext = nullptr;
    bool headless = false;                      // PresentDisplay only calls the observer
    void (*lostHandler)(const char*) = nullptr; // kept, never called: see SetDisplayLostHandler
    char failure[256] = "";
};

DisplayState display;

void SetFailure(const char* what) {
    std::snprintf(display.failure, sizeof display.failure, "%s (error %lu)", what,
                  static_cast<unsigned long>(GetLastError()));
}

// wglGetProcAddress knows only the entry points beyond OpenGL 1.1 and answers some small values
// instead of null on failure; the 1.1 ones come from opengl32.dll itself.
void* LookUpGlEntry(const char* name) {
    PROC address = wglGetProcAddress(name);
    auto value = reinterpret_cast<INT_PTR>(address);
    if (value == 0 || value == 1 || value == 2 || value == 3 || value == -1) {
        HMODULE library = GetModuleHandleA("opengl32.dll");
        address = library != nullptr ? GetProcAddress(library, name) : nullptr;
    }
    return reinterpret_cast<void*>(address);
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        // The window is only validated; the picture changes in the main loop alone.
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        // The picture covers the whole client area: erasing it first with the class's brush
        // would flash that brush whenever the window is uncovered.
        return 1;
    case WM_CLOSE:
        // Not destroyed here: the program ends its run and tears the window down itself.
        display.closeSeen = true;
        return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
        display.keySeen = true;
        display.keyWasEscape = wParam == VK_ESCAPE;
        if (display.keyWasEscape) {
            display.escapeDown = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
        }
        break;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

bool RegisterWindowClass() {
    if (display.classRegistered) {
        return true;
    }
    WNDCLASSA windowClass = {};
    windowClass.style = CS_HREDRAW | CS_VREDRAW | CS_OWNDC;
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.hInstance = display.instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = WINDOW_CLASS;
    display.classRegistered = RegisterClassA(&windowClass) != 0;
    return display.classRegistered;
}

// The pixel format of the program: RGBA, double-buffered, 16 colour bits, a 16-bit depth
// buffer, no accumulation or stencil. False when none is chosen, it cannot be set or the one
// the driver chose has fewer than 5 bits per colour.
bool SelectPixelFormat(HDC deviceContext) {
    PIXELFORMATDESCRIPTOR wanted = {};
    wanted.nSize = sizeof wanted;
    wanted.nVersion = 1;
    wanted.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    wanted.iPixelType = PFD_TYPE_RGBA;
    wanted.cColorBits = 16;
    wanted.cDepthBits = 16;
    wanted.iLayerType = PFD_MAIN_PLANE;
    int format = ChoosePixelFormat(deviceContext, &wanted);
    if (format == 0 || SetPixelFormat(deviceContext, format, &wanted) == FALSE) {
        return false;
    }
    PIXELFORMATDESCRIPTOR chosen = {};
    DescribePixelFormat(deviceContext, format, sizeof chosen, &chosen);
    return chosen.cRedBits + chosen.cGreenBits + chosen.cBlueBits >= 15;
}

void ShutDownWindow() {
    if (display.renderContext != nullptr) {
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(display.renderContext);
        display.renderContext = nullptr;
    }
    if (display.deviceContext != nullptr) {
        ReleaseDC(display.window, display.deviceContext);
        display.deviceContext = nullptr;
    }
    if (display.cursorHidden) {
        ShowCursor(TRUE);
        display.cursorHidden = false;
    }
    if (display.displayKeptOn) {
        SetThreadExecutionState(ES_CONTINUOUS); // the screen saver and power settings again
        display.displayKeptOn = false;
    }
    if (display.window != nullptr) {
        DestroyWindow(display.window);
        display.window = nullptr;
        // Messages left for the old window (its WM_QUIT among them) must not reach a next one.
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
        }
    }
    if (display.classRegistered) {
        UnregisterClassA(WINDOW_CLASS, display.instance);
        display.classRegistered = false;
    }
    ForgetVirtualScreen();
    display.closeSeen = display.keySeen = display.keyWasEscape = display.escapeDown = false;
}

} // namespace

bool OpenDisplay(const DisplayRequest& request) {
    CloseDisplay();
    display.failure[0] = '\0';
    display.width = request.width;
    display.height = request.height;
    display.instance = GetModuleHandleA(nullptr);
    bool offscreen = request.driver == DISPLAY_DRIVER_OFFSCREEN;
    if (!RegisterWindowClass()) {
        SetFailure("cannot register the window class");
        return false;
    }

    // The window covers the desktop at its own size from (0, 0); the display mode stays as it
    // is, so a display without an 800 x 600 mode still runs the demo. The headless runs use a
    // window that is never shown.
    int windowWidth = request.width;
    int windowHeight = request.height;
    bool postQuit = false;
    if (!offscreen) {
        SetProcessDPIAware(); // the window's pixels are the display's pixels
        int desktopWidth = GetSystemMetrics(SM_CXSCREEN);
        int desktopHeight = GetSystemMetrics(SM_CYSCREEN);
        if (desktopWidth > 0 && desktopHeight > 0) {
            windowWidth = desktopWidth;
            windowHeight = desktopHeight;
        } else {
            postQuit = true; // the desktop cannot be read: show 800 x 600 and end at once
        }
    }
    DWORD style = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    RECT frame = {0, 0, windowWidth, windowHeight};
    AdjustWindowRect(&frame, style, FALSE); // a pop-up has no frame: the size stays
    display.window =
        CreateWindowExA(0, WINDOW_CLASS, request.title, style, 0, 0, frame.right - frame.left,
                        frame.bottom - frame.top, nullptr, nullptr, display.instance, nullptr);
    if (display.window == nullptr) {
        SetFailure("cannot create the window");
        ShutDownWindow();
        return false;
    }
    display.deviceContext = GetDC(display.window);
    if (display.deviceContext == nullptr || !SelectPixelFormat(display.deviceContext)) {
        SetFailure("no double-buffered RGBA pixel format with a depth buffer");
        ShutDownWindow();
        return false;
    }
    display.renderContext = wglCreateContext(display.deviceContext);
    if (display.renderContext == nullptr) {
        SetFailure("cannot create an OpenGL context");
        ShutDownWindow();
        return false;
    }
    if (wglMakeCurrent(display.deviceContext, display.renderContext) == FALSE) {
        SetFailure("cannot make the OpenGL context current");
        ShutDownWindow();
        return false;
    }

    if (request.windowOnly || !CreateVirtualScreen(request.width, request.height, LookUpGlEntry)) {
        // No offscreen frame buffer (the system's own OpenGL 1.1 has none): the frame is drawn
        // into the lower-left corner of the window's back buffer and scaled over the window when
        // shown. A window that cannot hold that corner becomes an 800 x 600 pop-up at the top
        // left, drawn into straight.
        if (request.windowOnly || windowWidth < request.width || windowHeight < request.height) {
            SetWindowPos(display.window, nullptr, 0, 0, request.width, request.height,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        }
        glViewport(0, 0, request.width, request.height);
    }
    auto swapInterval = reinterpret_cast<SwapIntervalFunction>(LookUpGlEntry("wglSwapIntervalEXT"));
    if (swapInterval != nullptr) {
        swapInterval(offscreen ? 0 : 1); // vertical sync where the driver allows it
    }
    if (!offscreen) {
        ShowWindow(display.window, SW_SHOWNORMAL);
        UpdateWindow(display.window);
        SetForegroundWindow(display.window);
        SetFocus(display.window);
        ShowCursor(FALSE);
        display.cursorHidden = true;
        // No screen saver and no display time-out while the demo shows, as SDL does on Linux.
        display.displayKeptOn =
            SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED) != 0;
    }
    if (postQuit) {
        PostDisplayQuit();
    }
    return true;
}

const char* DisplayFailureReason() {
    return display.failure;
}

bool DisplayIsOpen() {
    return display.renderContext != nullptr;
}

bool DisplayUsesFrameBuffer() {
    return VirtualScreenExists();
}

bool PollDisplayEvent(DisplayEvent* event) {
    if (display.window == nullptr) {
        return false;
    }
    display.keySeen = false;
    MSG message;
    bool taken = PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) != 0;
    event->kind = DISPLAY_EVENT_OTHER;
    event->escapeKey = false;
    if (taken && message.message == WM_QUIT) {
        event->kind = DISPLAY_EVENT_QUIT;
        return true;
    }
    if (taken) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    // A close request sent straight to the window procedure (not queued) is reported too, with
    // the next message or on its own.
    if (display.closeSeen) {
        display.closeSeen = false;
        event->kind = DISPLAY_EVENT_CLOSE;
        return true;
    }
    if (display.keySeen) {
        event->kind = DISPLAY_EVENT_KEY;
        event->escapeKey = display.keyWasEscape;
    }
    return taken;
}

bool EscapeKeyDown() {
    // GetKeyState follows the key messages as the thread takes them, like the state kept here;
    // the kept state also sees the posted (synthetic) key messages, which GetKeyState does not.
    return display.escapeDown || (GetKeyState(VK_ESCAPE) & 0x8000) != 0;
}

void PostDisplayQuit() {
    if (display.window != nullptr) {
        PostQuitMessage(0);
    }
}

void PostEscapeKeyDown() {
    if (display.window != nullptr) {
        PostMessageA(display.window, WM_KEYDOWN, VK_ESCAPE, 1);
    }
}

void SetPresentObserver(void (*observer)(void* context), void* context) {
    display.presentObserver = observer;
    display.presentContext = context;
}

void SetHeadlessPresent(bool headless) {
    display.headless = headless;
}

void PresentDisplay() {
    if (display.renderContext == nullptr) {
        return;
    }
    if (display.presentObserver != nullptr) {
        display.presentObserver(display.presentContext);
    }
    if (display.headless) {
        return;
    }
    RECT client = {};
    GetClientRect(display.window, &client);
    if (!VirtualScreenExists()) {
        ScaleCornerIntoWindow(display.width, display.height, client.right - client.left,
                              client.bottom - client.top);
        SwapBuffers(display.deviceContext);
        return;
    }
    BlitVirtualScreen(client.right - client.left, client.bottom - client.top);
    SwapBuffers(display.deviceContext);
    BindVirtualScreen();
}

bool ReadDisplayPixels(uint8_t* rgb) {
    if (display.renderContext == nullptr) {
        return false;
    }
    ReadFramePixels(display.width, display.height, rgb);
    return true;
}

void SetDisplayLostHandler(void (*handler)(const char* reason)) {
    // Only the thread that made a window can destroy it, and the desktop stays while programs
    // run on it, so Windows never takes the window system away under the program: the handler
    // is kept for the interface's sake and never called.
    display.lostHandler = handler;
}

void* GetGlProcAddress(const char* name) {
    if (display.renderContext == nullptr) {
        return nullptr;
    }
    return LookUpGlEntry(name);
}

void CloseDisplay() {
    if (display.renderContext != nullptr) {
        DeleteVirtualScreen();
    }
    ShutDownWindow();
}
