// The layers point down: app -> scenes -> render -> platform/media -> platform/system, scenes ->
// geometry, app -> music and archive, and geometry, music and archive -> platform/system only;
// the tools that make and inspect media stand on the system part too. Every include of a project
// header names its folder ("folder/File.h", "platform/system/File.h"), and that folder must be the
// file's own or one below it. The system part and what stands on it include no header of the
// window, GL, font or sound libraries. The link checks beside this test make a call that points
// up fail the build as well.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Layer {
    const char* folder;
    // Folders its sources may name, its own among them; an entry ending in ".h" allows that one
    // header of another folder.
    std::set<std::string> mayInclude;
    bool media; // may include the headers of the window, GL, font and sound libraries
};

const std::vector<Layer> LAYERS = {
    {"platform/system", {"platform/system"}, false},
    {"platform/media", {"platform/media", "platform/system"}, true},
    {"geometry", {"geometry", "platform/system"}, false},
    {"render", {"render", "platform/media", "platform/system"}, true},
    {"music", {"music", "platform/system"}, false},
    {"archive", {"archive", "platform/system"}, false},
    {"scenes", {"scenes", "render", "geometry", "platform/media", "platform/system"}, true},
    {"app",
     {"app", "scenes", "render", "geometry", "music", "archive", "platform/media",
      "platform/system"},
     true},
    // The build settings (app/Settings.h) are the data file's: the packer reads them too.
    {"tools/mirnpack", {"tools/mirnpack", "archive", "platform/system", "app/Settings.h"}, false},
    {"tools/xmrender", {"tools/xmrender", "music", "platform/system"}, false},
    {"tools/xmwriter", {"tools/xmwriter", "music", "platform/system"}, false},
    {"tools/composer", {"tools/composer", "tools/xmwriter", "music", "platform/system"}, false},
    // The city's layout is plain numbers shared by the generator and the scene.
    {"tools/mediagen", {"tools/mediagen", "scenes/CityLayout.h", "platform/system"}, false},
};

// The headers of the libraries only the media part and the layers above it may use.
const std::vector<std::string> MEDIA_HEADERS = {"GL/",      "SDL",         "ft2build.h",
                                                "freetype", "fontconfig/", "X11/"};

struct Include {
    std::string file;
    int line;
    std::string path;
};

// The path of an include on line ("" when the line is none): the text between the quotes or the
// angle brackets of a line whose first non-blank characters are #, blanks allowed, then include.
// quoted tells which of the two it was.
std::string IncludedPath(const std::string& line, bool& quoted) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') {
        return "";
    }
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) {
        return "";
    }
    size_t open = line.find_first_not_of(" \t", at + 7);
    if (open == std::string::npos || (line[open] != '"' && line[open] != '<')) {
        return "";
    }
    quoted = line[open] == '"';
    size_t close = line.find(quoted ? '"' : '>', open + 1);
    return close == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
}

// The includes of every .h and .cpp file in folder (its subfolders too), quoted and angled apart.
void ReadIncludes(const fs::path& folder, std::vector<Include>& quotedIncludes,
                  std::vector<Include>& angledIncludes) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) {
            continue;
        }
        std::ifstream file(entry.path());
        std::string text;
        for (int line = 1; std::getline(file, text); ++line) {
            bool quoted = false;
            std::string path = IncludedPath(text, quoted);
            if (!path.empty()) {
                (quoted ? quotedIncludes : angledIncludes)
                    .push_back({entry.path().string(), line, path});
            }
        }
    }
}

// The folder an include names: its first component, or its first two under platform/ and tools/
// ("platform/system", "tools/xmwriter"); "" when it names none.
std::string NamedFolder(const std::string& path) {
    size_t slash = path.find('/');
    if (slash == std::string::npos) {
        return "";
    }
    std::string first = path.substr(0, slash);
    if (first == "platform" || first == "tools") {
        size_t second = path.find('/', slash + 1);
        return second == std::string::npos ? "" : path.substr(0, second);
    }
    return first;
}

// Whether layer may include path: its folder is allowed, or the header itself is.
bool MayInclude(const Layer& layer, const std::string& path) {
    return layer.mayInclude.count(NamedFolder(path)) == 1 || layer.mayInclude.count(path) == 1;
}

bool IsMediaHeader(const std::string& path) {
    for (const std::string& prefix : MEDIA_HEADERS) {
        if (path.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(LayerDirection, NoLayerIncludesALayerAboveIt) {
    for (const Layer& layer : LAYERS) {
        fs::path folder = fs::path(MIRN_SOURCE_DIR) / layer.folder;
        ASSERT_TRUE(fs::is_directory(folder)) << folder;
        std::vector<Include> quoted, angled;
        ReadIncludes(folder, quoted, angled);
        EXPECT_FALSE(quoted.empty()) << layer.folder << " holds no sources";
        for (const Include& include : quoted) {
            if (NamedFolder(include.path).empty()) {
                ADD_FAILURE() << include.file << ":" << include.line << " includes \""
                              << include.path << "\" without its folder";
            } else {
                EXPECT_TRUE(MayInclude(layer, include.path))
                    << include.file << ":" << include.line << " includes \"" << include.path
                    << "\", above the " << layer.folder << " layer";
            }
        }
        if (layer.media) {
            continue;
        }
        for (const Include& include : angled) {
            EXPECT_FALSE(IsMediaHeader(include.path))
                << include.file << ":" << include.line << " includes <" << include.path << ">: the "
                << layer.folder << " layer builds without the media libraries";
        }
    }
}

TEST(LayerDirection, TheRuleSeesAnIncludeThatPointsUp) {
    // The reader itself: a file of render/ naming app/, a header without its folder and a GL
    // header must be seen, or the rules check nothing.
    fs::path scratch =
        fs::temp_directory_path() / ("mirn-layer-direction-" + std::to_string(getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch / "nested");
    std::ofstream(scratch / "nested" / "Pass.cpp") << "// a pass\n"
                                                   << "#include \"render/GlState.h\"\n"
                                                   << "  #  include \"app/Assets.h\"\n"
                                                   << "#include <GL/gl.h>\n"
                                                   << "#include \"Settings.h\"\n";
    std::vector<Include> quoted, angled;
    ReadIncludes(scratch, quoted, angled);
    fs::remove_all(scratch);
    ASSERT_EQ(quoted.size(), 3u);
    EXPECT_EQ(quoted[1].path, "app/Assets.h");
    EXPECT_EQ(quoted[1].line, 3);
    ASSERT_EQ(angled.size(), 1u);
    EXPECT_TRUE(IsMediaHeader(angled[0].path));

    const Layer& render = LAYERS[3];
    const Layer& mirnpack = LAYERS[8];
    ASSERT_STREQ(render.folder, "render");
    ASSERT_STREQ(mirnpack.folder, "tools/mirnpack");
    EXPECT_TRUE(MayInclude(render, quoted[0].path));
    EXPECT_FALSE(MayInclude(render, quoted[1].path));
    EXPECT_EQ(NamedFolder(quoted[2].path), "");
    // A part of the platform is a folder of its own: the system part may not name the media one.
    EXPECT_FALSE(MayInclude(LAYERS[0], "platform/media/Display.h"));
    EXPECT_TRUE(MayInclude(mirnpack, "app/Settings.h"));
    EXPECT_FALSE(MayInclude(mirnpack, "app/Assets.h"));
    EXPECT_FALSE(IsMediaHeader("zlib.h"));
}
