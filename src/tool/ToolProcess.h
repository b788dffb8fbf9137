#pragma once

#include <juce_core/juce_core.h>

#include "tool/ToolChild.h"

#include <functional>
#include <vector>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        A run of an external tool whose joined standard output and error output are read on a
        thread of its own, so that no caller ever waits for the tool. What the tool writes goes
        to the readers the run was started with, piece by piece as it comes; nothing of it is
        kept here.

        All member functions are meant for the message thread.
    */
    class ToolProcess
    {
    public:
        /** Takes a piece of the tool's output, on the reading thread. What it reads into must
            be safe to ask from the message thread meanwhile, and must live as long as the
            function does (the reading thread may outlive this object). */
        using OutputReader = std::function<void (const char* data, size_t size)>;

        /** Told on the reading thread, after the last piece of output, how the tool ended: its
            exit code and whether a signal ended it (as getExitCode() and wasEndedBySignal()). */
        using EndReader = std::function<void (juce::uint32 exitCode, bool endedBySignal)>;

        ToolProcess();

        /** Does not stop a run that is still going; call kill() for that. */
        ~ToolProcess();

        /** Starts a new run in the given folder, replacing the previous one, with the handles
            to hand on to it (ToolChild); its output goes to each of the readers in turn, and its
            end to the end reader, if any. Returns false if the tool could not be started, or no
            thread could be made to read it: then no tool runs, and the end reader is not called.
        */
        bool start (const juce::StringArray& arguments, std::vector<OutputReader> readers,
                    const ScratchFolder& workingFolder, ToolLifetime lifetime,
                    const std::vector<InheritedHandle>& handedOn = {}, EndReader endReader = {});

        /** Returns true once start() has been called, whether or not the tool could be started. */
        bool hasStarted() const noexcept;

        /** Returns true if the last start() failed. */
        bool failedToStart() const noexcept;

        /** Returns true if the tool could not be run: its start failed, or (on Windows) the system's
            loader ended it before it ran, for a missing DLL (0xC0000135) or a file that is no
            program for this system (0xC000007B).
        */
        bool hasFailedToRun() const noexcept;

        /** Returns true from a successful start until the tool has ended and everything it wrote before
            its end has been scanned.
        */
        bool isRunning() const noexcept;

        /** The tool's exit code once isRunning() has returned false; 0 before. A tool ended by a
            signal reads as 128 plus the signal's number.
        */
        juce::uint32 getExitCode() const noexcept;

        /** Once isRunning() has returned false: true if a signal ended the tool. */
        bool wasEndedBySignal() const noexcept;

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
