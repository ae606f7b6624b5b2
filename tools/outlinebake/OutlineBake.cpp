// outlinebake FILE: the text face's outlines (codes 0 to 254) into FILE, for a build whose
// system has no font service. Exit status 1 with one line on standard error when no face opens
// or the file cannot be written.
#include "platform/media/GlyphOutlines.h"
#include "platform/media/OutlineFile.h"

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: outlinebake FILE\n");
        return 2;
    }
    if (!OpenTextFace()) {
        std::fprintf(stderr, "outlinebake: no outline face opens\n");
        return 1;
    }
    auto set = std::make_unique<OutlineSet>();
    set->faceName = TextFaceName();
    for (int code = 0; code < OUTLINE_FILE_CODES; ++code) {
        set->present[code] = ReadGlyphOutline(code, set->glyphs[code]);
    }
    CloseTextFace();
    const std::vector<uint8_t> bytes = EncodeOutlineFile(*set);
    std::FILE* file = std::fopen(argv[1], "wb");
    const bool written =
        file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file == nullptr || std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "outlinebake: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
