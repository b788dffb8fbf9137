#pragma once

#include <juce_core/juce_core.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        A run of an external tool whose standard output and error output are read on a thread
        of their own, so that no caller ever waits for the tool to write. What the tool writes
        is only watched for one marker text; nothing of it is kept.

        All member functions are meant for the message thread.
    */
    class ToolProcess
    {
    public:
        ToolProcess();

        /** Does not stop a run that is still going; call kill() for that. */
        ~ToolProcess();

        /** Starts a new run, replacing the previous one. readChunkSize is how many bytes each read
            asks for: 1 reacts at once to every byte, larger values suit tools that write a lot.
            Returns false if the tool could not be started.
        */
        bool start (const juce::StringArray& arguments, const juce::String& markerText, int readChunkSize);

        /** True once start() has been called, whether or not the tool could be started. */
        bool hasStarted() const noexcept;

        /** True if the last start() failed. */
        bool failedToStart() const noexcept;

        /** True from a successful start until the tool has ended and its output has been drained. */
        bool isRunning();

        /** The tool's exit code once isRunning() has returned false; 0 before. */
        juce::uint32 getExitCode() const noexcept;

        /** True once the marker text has appeared in the tool's output. */
        bool hasSeenMarker() const noexcept;

        /** Waits until the marker has appeared, the output has ended, or the time is up.
            Returns hasSeenMarker().
        */
        bool waitForMarker (int timeoutMilliseconds);

        /** Terminates the tool at once if it is still running, and reaps it. */
        void kill();

    private:
        struct Run;
        std::shared_ptr<Run> run;
        bool started = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToolProcess)
    };
}
