#pragma once

#include <juce_core/juce_core.h>

#include "checks/FlashVerdict.h"
#include "checks/ProbeVerdict.h"
#include "tool/ToolChild.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        A run of an external tool whose joined standard output and error output are read on a
        thread of its own, so that no caller ever waits for the tool. What the tool writes is only
        watched, for what a probe's verdict needs, for the percentage of a download and for what
        a flashing run's verdict needs; nothing of it is kept.

        All member functions are meant for the message thread.
    */
    class ToolProcess
    {
    public:
        /** What to look for in the tool's output. */
        struct Watch
        {
            bool judgeProbe = false;             // read the output for getProbeVerdict()
            bool followDownloadProgress = false; // dfu-util's "\rDownload\t[===   ]  42% ..." redraws
            bool judgeFlashing = false;          // read the output for getFlashVerdict()
        };

        ToolProcess();

        /** Does not stop a run that is still going; call kill() for that. */
        ~ToolProcess();

        /** Starts a new run in the given folder, replacing the previous one, with the handles
            to hand on to it (ToolChild). Returns false if the tool could not be started, or no
            thread could be made to read it: then no tool runs.
        */
        bool start (const juce::StringArray& arguments, const Watch& watch,
                    const ScratchFolder& workingFolder, ToolLifetime lifetime,
                    const std::vector<InheritedHandle>& handedOn = {});

        /** True once start() has been called, whether or not the tool could be started. */
        bool hasStarted() const noexcept;

        /** True if the last start() failed. */
        bool failedToStart() const noexcept;

        /** True if the tool could not be run: its start failed, or (on Windows) the system's
            loader ended it before it ran, for a missing DLL (0xC0000135) or a file that is no
            program for this system (0xC000007B).
        */
        bool hasFailedToRun() const noexcept;

        /** True from a successful start until the tool has ended and everything it wrote before
            its end has been scanned.
        */
        bool isRunning() const noexcept;

        /** The tool's exit code once isRunning() has returned false; 0 before. A tool ended by a
            signal reads as 128 plus the signal's number.
        */
        juce::uint32 getExitCode() const noexcept;

        /** Once isRunning() has returned false: true if a signal ended the tool. */
        bool wasEndedBySignal() const noexcept;

        /** Once isRunning() has returned false, for a run watched with judgeFlashing: whether the
            write went through, and why not if the output tells.
        */
        FlashVerdict getFlashVerdict() const;

        /** For a run watched with judgeProbe: what its output says so far, also while it runs.
            ProbeVerdict::device, once given, stays.
        */
        ProbeVerdict getProbeVerdict() const noexcept;

        /** The last download percentage the tool printed, -1 before the first. */
        int getDownloadPercent() const noexcept;

        /** How long ago the last start() was. */
        juce::uint32 getMillisecondsSinceStart() const noexcept;

        /** Terminates the tool, and whatever it has started, at once if it is still running; the
            reading thread sees its end.
        */
        void kill();

        /** Forgets a run that has ended, as if none had been started. */
        void clear();

        /** Waits until isRunning() is false or the time is up. */
        void waitForEnd (int timeoutMilliseconds);

    private:
        struct Run;
        std::shared_ptr<Run> run;
        bool started = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToolProcess)
    };
}
