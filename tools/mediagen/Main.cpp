// mediagen OUTDIR: writes OUTDIR/base/ with every generated picture and the city data.
#include "tools/mediagen/MediaGen.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr,
                     "usage: mediagen OUTDIR\n"
                     "Writes OUTDIR/base/ with the demo's generated pictures and city data.\n");
        // Two arguments here can only mean --help was asked for, which counts as success; a wrong
        // number of arguments ends with 2.
        return argc == 2 ? 0 : 2;
    }
    std::string baseDir = std::string(argv[1]) + "/base";
    std::error_code error;
    std::filesystem::create_directories(baseDir, error);
    if (error) {
        std::fprintf(stderr, "mediagen: cannot create %s: %s\n", baseDir.c_str(),
                     error.message().c_str());
        return 1;
    }
    // The || stops at the first failure, so the city data is not tried once a picture fails. Each
    // writer has already said why on stderr.
    if (!WriteBitmaps(baseDir) || !WriteCityData(baseDir)) {
        return 1;
    }
    return 0;
}
