// composer SCORE OUT.xm: composes the soundtrack's score into an XM module.
#include "tools/composer/XmExport.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

// Reads the whole score into memory, composes it, and only then saves the module, so a score that
// fails to compose never reaches the output path. Exit status is 2 for a wrong argument count, 1
// when reading, composing or saving fails, else 0.
int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: composer SCORE OUT.xm\n"
                    "Synthesises the score's instruments, lays out its notes and writes the\n"
                    "module as an XM file (linear frequencies, 16-bit samples).\n");
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: composer SCORE OUT.xm (composer --help for more)\n");
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "composer: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    // An empty score sets failbit on text, but str() still gives an empty string, so ComposeScore
    // decides what that means.
    text << input.rdbuf();
    composer::ComposedModule module;
    std::string error;
    if (!composer::ComposeScore(text.str(), module, error)) {
        std::fprintf(stderr, "composer: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    int writeError = 0;
    if (!SaveXmModule(composer::ExportModule(module), argv[2], &writeError)) {
        std::fprintf(stderr, "composer: cannot write %s: %s\n", argv[2], std::strerror(writeError));
        return 1;
    }
    return 0;
}
