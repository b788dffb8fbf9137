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

        One at a time, made and destroyed on the message thread.
    */
    class QuitSignals
    {
    public:
        explicit QuitSignals (std::function<void()> onQuitRequest);
        ~QuitSignals();

    private:
        std::function<void()> quitRequest;
        int pipeEnds[2] { -1, -1 };
        std::vector<int> taken;     // the signals given our handler

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuitSignals)
    };
}
