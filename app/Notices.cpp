#include "app/Notices.h"

#include "platform/system/FileSystem.h"

#include <cstdio>
#include <ctime>

namespace {

bool runLogKept = false;

#ifdef _WIN32
constexpr const char* RUN_LOG_NAME = "mirn.log";

// One line at the end of the log; nothing when the folder or the file refuses it (a folder the
// user cannot write, a read-only medium, the program run from inside a ZIP).
void AppendToRunLog(const std::string& line) {
    std::string path = RunLogPath();
    if (path.empty()) {
        return;
    }
    std::FILE* log = OpenStdioFile(path.c_str(), "a");
    if (log == nullptr) {
        return;
    }
    char stamp[32] = "";
    std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    if (local != nullptr) {
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", local);
    }
    std::fprintf(log, "%smirn: %s\n", stamp, line.c_str());
    std::fclose(log);
}
#endif

} // namespace

void SayRunProblem(const std::string& line) {
    std::fprintf(stderr, "mirn: %s\n", line.c_str());
    std::fflush(stderr);
#ifdef _WIN32
    if (runLogKept) {
        AppendToRunLog(line);
    }
#endif
}

void KeepRunLog(bool keep) {
    runLogKept = keep;
}

std::string RunLogPath() {
#ifdef _WIN32
    std::string folder = ProgramDirectory();
    return folder.empty() ? folder : JoinPath(folder, RUN_LOG_NAME);
#else
    return std::string();
#endif
}
