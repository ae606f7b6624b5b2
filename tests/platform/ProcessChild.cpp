// A child program for the process tests, the same on every system:
//     ProcessChild count          reads its input to the end; exit status: bytes read % 256
//     ProcessChild exit N         exits with status N at once, reading nothing
//     ProcessChild args FILE ...  writes each further argument to FILE, one a line; status 0
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "count") == 0) {
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        unsigned long total = 0;
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
            total += static_cast<unsigned long>(got);
        }
        return static_cast<int>(total % 256);
    }
    if (argc == 3 && std::strcmp(argv[1], "exit") == 0) {
        return std::atoi(argv[2]);
    }
    if (argc >= 3 && std::strcmp(argv[1], "args") == 0) {
        std::FILE* file = std::fopen(argv[2], "wb");
        if (file == nullptr) {
            return 2;
        }
        for (int i = 3; i < argc; ++i) {
            std::fprintf(file, "%s\n", argv[i]);
        }
        return std::fclose(file) == 0 ? 0 : 2;
    }
    std::fprintf(stderr, "usage: ProcessChild count | exit N | args FILE ...\n");
    return 2;
}
