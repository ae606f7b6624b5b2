// The program entry: the fixed start-up order, the main loop over the 160-second timeline and
// the shutdown order. The command line is ignored (intro-dev hands it to glutInit only, where
// GLUT is used). On Windows the entry is WinMain.
#include "app/DataArchive.h"
#include "app/FrameStatistics.h"
#include "app/MainLoop.h"
#include "app/Music.h"
#include "app/Notices.h"
#include "app/RunSequence.h"
#include "app/Timeline.h"
#include "app/Window.h"
#include "platform/system/Timer.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The window system went away under the running program (the X server died, or another client
// destroyed the window). The window and the GL context cannot be touched any more, not even to
// close them, so the shutdown keeps only its steps that need neither: the sound stops and the
// extracted files go. The run did not end as asked, so the status says it failed.
[[noreturn]] void EndRunWithoutDisplay(const char* reason) {
    SayRunProblem(std::string("display lost: ") + reason);
    StopMusic();
    FreeTimeline();
    RemoveExtractedFiles();
    std::fflush(stderr);
    std::_Exit(1);
}

int RunIntro(int argc, char** argv) {
    // The demo programs have no console on Windows: their reasons go to mirn.log as well.
    KeepRunLog(true);
    RunSetup setup;
    setup.displayLost = EndRunWithoutDisplay;
    if (!OpenRunWindow(setup, &argc, argv)) {
        // No display or no GL context: nothing else of the start-up has run.
        SayRunProblem(WindowFailureReason());
        return 0;
    }
    LoadRun(setup);
    Timer mainClock;
    StartMainClock(mainClock);

#if MIRN_DEV
    // The development build says how fast each scene ran on this machine, as measured on the
    // real clock and display: what a demo maker reads after a run on real hardware.
    FrameStatistics statistics;
    RunMainLoop(mainClock, &statistics);
    for (const std::string& line :
         FormatFrameStatistics(statistics, TimelineRows(), TimelineRowCount())) {
        std::fprintf(stderr, "mirn: %s\n", line.c_str());
    }
#else
    RunMainLoop(mainClock);
#endif

    EndRun(setup);
    return 0;
}

} // namespace

#ifdef _WIN32
// A Windows program (no console window): the instance and the command line are not needed, the
// window module finds its instance itself.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return RunIntro(__argc, __argv);
}
#else
int main(int argc, char** argv) {
    return RunIntro(argc, argv);
}
#endif
