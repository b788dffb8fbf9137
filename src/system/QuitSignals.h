#pragma once

#include <juce_events/juce_events.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        On Linux, SIGINT (Ctrl+C in a terminal), SIGTERM and SIGHUP become a quit request on the
        message thread, as a log-off is: the application decides, so that a write in progress is
        not cut off. The handler only writes a byte into a pipe that the message loop watches.
        A SIGHUP that the program was started with ignored (nohup) stays ignored. Elsewhere it
        does nothing.

        catchFromStart() is called first in main: from then on no such signal can end the
        program by its default action; one that comes before the window and the message loop
        exist waits in the pipe and is acted on as soon as a QuitSignals is made and the loop
        runs.

        One at a time, made and destroyed on the message thread.
    */
    class QuitSignals
    {
    public:
        explicit QuitSignals (std::function<void()> onQuitRequest);
        ~QuitSignals();

        /** Takes the three signals for the program's whole life (once; later calls do nothing). */
        static void catchFromStart() noexcept;

    private:
        std::function<void()> quitRequest;
        bool watching = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuitSignals)
    };
}
