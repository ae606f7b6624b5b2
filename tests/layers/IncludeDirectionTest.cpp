// The layers point down: app -> scenes -> render and geometry -> platform, and music and
// archive -> platform. Every include of a project header ("folder/File.h") in a layer's sources
// must name its own folder or one of the layers below it; the link checks beside this test make
// a call that points up fail the build as well.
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
    std::set<std::string> mayInclude; // folders its sources may name, its own among them
};

const std::vector<Layer> LAYERS = {
    {"platform", {"platform"}},
    {"geometry", {"geometry", "platform"}},
    {"render", {"render", "platform"}},
    {"music", {"music", "platform"}},
    {"archive", {"archive", "platform"}},
    {"scenes", {"scenes", "render", "geometry", "platform"}},
    {"app", {"app", "scenes", "render", "geometry", "music", "archive", "platform"}},
};

struct Include {
    std::string file;
    int line;
    std::string path;
};

// The path of a quoted include on line ("" when the line is none): the text between the quotes
// of a line whose first non-blank characters are #, blanks allowed, then include.
std::string QuotedInclude(const std::string& line) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') {
        return "";
    }
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) {
        return "";
    }
    size_t open = line.find_first_not_of(" \t", at + 7);
    if (open == std::string::npos || line[open] != '"') {
        return "";
    }
    size_t close = line.find('"', open + 1);
    return close == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
}

// The quoted includes of every .h and .cpp file in folder that name a folder ("x/y.h").
std::vector<Include> ProjectIncludes(const fs::path& folder) {
    std::vector<Include> includes;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) {
            continue;
        }
        std::ifstream file(entry.path());
        std::string text;
        for (int line = 1; std::getline(file, text); ++line) {
            std::string path = QuotedInclude(text);
            if (path.find('/') != std::string::npos) {
                includes.push_back({entry.path().string(), line, path});
            }
        }
    }
    return includes;
}

} // namespace

TEST(LayerDirection, NoLayerIncludesALayerAboveIt) {
    for (const Layer& layer : LAYERS) {
        fs::path folder = fs::path(MIRN_SOURCE_DIR) / layer.folder;
        ASSERT_TRUE(fs::is_directory(folder)) << folder;
        std::vector<Include> includes = ProjectIncludes(folder);
        EXPECT_FALSE(includes.empty()) << layer.folder << " holds no sources";
        for (const Include& include : includes) {
            std::string named = include.path.substr(0, include.path.find('/'));
            EXPECT_TRUE(layer.mayInclude.count(named) == 1)
                << include.file << ":" << include.line << " includes \"" << include.path
                << "\", above the " << layer.folder << " layer";
        }
    }
}

TEST(LayerDirection, TheRuleSeesAnIncludeThatPointsUp) {
    // The reader itself: a file of render/ naming app/ must be caught, or the rule checks nothing.
    fs::path scratch =
        fs::temp_directory_path() / ("mirn-layer-direction-" + std::to_string(getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch / "nested");
    std::ofstream(scratch / "nested" / "Pass.cpp") << "// a pass\n"
                                                   << "#include \"render/GlState.h\"\n"
                                                   << "  #  include \"app/Assets.h\"\n"
                                                   << "#include <GL/gl.h>\n"
                                                   << "#include \"Settings.h\"\n";
    std::vector<Include> includes = ProjectIncludes(scratch);
    fs::remove_all(scratch);
    ASSERT_EQ(includes.size(), 2u);
    EXPECT_EQ(includes[0].path, "render/GlState.h");
    EXPECT_EQ(includes[1].path, "app/Assets.h");
    EXPECT_EQ(includes[1].line, 3);
}
