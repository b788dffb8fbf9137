#pragma once

#include <juce_core/juce_core.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        One started run of an external tool, with its standard output and error output joined in
        one pipe. The platform's own way of starting a process lies behind it: on POSIX our own
        posix_spawn and waitpid, which tell a crash from an exit code; on Windows JUCE's
        ChildProcess, whose exit code is right there.

        read() is for one reading thread; kill() may be called from any thread.
    */
    class ToolChild
    {
    public:
        virtual ~ToolChild() = default;

        /** Starts the tool; nullptr if it could not be started. */
        static std::unique_ptr<ToolChild> start (const juce::StringArray& arguments);

        /** Waits for output and copies some of it into the buffer. Returns 0 once the tool has
            ended and everything it wrote before its end has been read: also when something the
            tool started keeps the pipe open.
        */
        virtual int read (char* buffer, int bufferSize) = 0;

        /** Valid once read() has returned 0. */
        virtual juce::uint32 getExitCode() const = 0;

        /** Valid once read() has returned 0: true if a signal ended the tool (a crash, a kill). */
        virtual bool wasEndedBySignal() const = 0;

        /** Terminates the tool at once if it is still running. */
        virtual void kill() = 0;
    };
}
