// The text face in the web build: the browser offers no font service, so the outlines come
// from the outline file made on the build machine (tools/outlinebake) and preloaded with the
// page's files at WEB_OUTLINE_FILE.
#include "platform/media/GlyphOutlines.h"

#include "platform/media/OutlineFile.h"
#include "platform/system/FileSystem.h"

#include <memory>

namespace {

constexpr const char* WEB_OUTLINE_FILE = "/font/outlines.bin";

struct FaceState {
    std::unique_ptr<OutlineSet> set;
    bool opened = false;
};

FaceState textFace;

} // namespace

bool OpenTextFace() {
    if (textFace.opened) {
        return textFace.set != nullptr;
    }
    textFace.opened = true;
    std::vector<uint8_t> bytes;
    auto set = std::make_unique<OutlineSet>();
    if (ReadRegularFile(WEB_OUTLINE_FILE, bytes) && DecodeOutlineFile(bytes, *set)) {
        textFace.set = std::move(set);
    }
    return textFace.set != nullptr;
}

const char* TextFaceName() {
    return textFace.set != nullptr ? textFace.set->faceName.c_str() : "";
}

bool ReadGlyphOutline(int code, GlyphOutline& outline) {
    outline = GlyphOutline{};
    if (code < 0 || code >= OUTLINE_FILE_CODES || !OpenTextFace() || !textFace.set->present[code]) {
        return false;
    }
    outline = textFace.set->glyphs[code];
    return true;
}

void CloseTextFace() {
    textFace.set.reset();
    textFace.opened = false;
}
