// A second X client for the run-end tests: finds the top-level window with a given name on
// $DISPLAY and either destroys it (as a window manager or a stray client can) or closes its
// owner's connection (what xkill does). Exit 0 when it did so, 1 when no such window exists,
// 2 on wrong arguments or no display.
//   x-window-tool destroy NAME
//   x-window-tool kill-client NAME
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>

namespace {

// The first window below parent (itself included) whose name is name; 0 when none is.
::Window FindNamedWindow(Display* connection, ::Window parent, const char* name) {
    char* windowName = nullptr;
    if (XFetchName(connection, parent, &windowName) != 0 && windowName != nullptr) {
        bool same = std::strcmp(windowName, name) == 0;
        XFree(windowName);
        if (same) {
            return parent;
        }
    }
    ::Window root = 0;
    ::Window ancestor = 0;
    ::Window* children = nullptr;
    unsigned int childCount = 0;
    if (XQueryTree(connection, parent, &root, &ancestor, &children, &childCount) == 0) {
        return 0;
    }
    ::Window found = 0;
    for (unsigned int index = 0; index < childCount && found == 0; ++index) {
        found = FindNamedWindow(connection, children[index], name);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 ||
        (std::strcmp(argv[1], "destroy") != 0 && std::strcmp(argv[1], "kill-client") != 0)) {
        std::fprintf(stderr, "usage: x-window-tool destroy|kill-client NAME\n");
        return 2;
    }
    Display* connection = XOpenDisplay(nullptr);
    if (connection == nullptr) {
        std::fprintf(stderr, "x-window-tool: cannot open the display\n");
        return 2;
    }
    ::Window window = FindNamedWindow(connection, DefaultRootWindow(connection), argv[2]);
    if (window != 0) {
        if (std::strcmp(argv[1], "destroy") == 0) {
            XDestroyWindow(connection, window);
        } else {
            XKillClient(connection, window);
        }
        XSync(connection, False);
    }
    XCloseDisplay(connection);
    return window != 0 ? 0 : 1;
}
