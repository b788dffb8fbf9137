#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** One run of the tool as a record keeps it: its output and its end, told on the run's
        reading thread. */
    class ToolRunRecord
    {
    public:
        virtual ~ToolRunRecord() = default;

        /** A piece of the run's joined output, as it comes. */
        virtual void output (const char* data, size_t size) = 0;

        /** The run has ended, after its last piece of output. */
        virtual void ended (juce::uint32 exitCode, bool endedBySignal) = 0;

        /** The tool could not be started at all (told on the message thread, in place of the rest). */
        virtual void couldNotStart() = 0;
    };

    /** Keeps a record of each run of the tool (a log for support); told of each run as it
        starts, on the message thread. */
    class ToolRunRecorder
    {
    public:
        virtual ~ToolRunRecorder() = default;

        enum class RunKind { probe, write };

        /** A run starts with this command line (as it is given to the tool); the record takes
            its output and its end, and may outlive the recorder. */
        virtual std::shared_ptr<ToolRunRecord> runStarting (RunKind kind, const juce::StringArray& arguments) = 0;
    };
}
