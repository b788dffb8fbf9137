#pragma once

#include <juce_core/juce_core.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        One started run of an external tool, with its standard output and error output joined in
        one pipe and no input. The platform's own way of starting a process lies behind it: on
        POSIX posix_spawn and waitpid, which tell a crash from an exit code; on Windows
        CreateProcessW with only the pipe and the NUL device inherited, and the exit code exactly
        as GetExitCodeProcess gives it (a crash's exception code, a loader failure's status).

        read() is for one reading thread; kill() may be called from any thread.
    */
    class ToolChild
    {
    public:
        virtual ~ToolChild() = default;

        /** Starts the tool (its path first); nullptr if it could not be started: missing, or no
            program.
        */
        static std::unique_ptr<ToolChild> start (const juce::StringArray& arguments);

        /** Waits for output and copies some of it into the buffer. Returns 0 once the tool has
            ended and everything it wrote before its end has been read: also when something the
            tool started keeps the pipe open.
        */
        virtual int read (char* buffer, int bufferSize) = 0;

        /** Valid once read() has returned 0. */
        virtual juce::uint32 getExitCode() const = 0;

        /** Valid once read() has returned 0: true if a signal ended the tool (a crash, a kill).
            Windows has no signals: there only a kill() reads as one.
        */
        virtual bool wasEndedBySignal() const = 0;

        /** Terminates the tool at once if it is still running; its exit code then reads as
            137 (128 + SIGKILL) with wasEndedBySignal() true, on Windows too.
        */
        virtual void kill() = 0;
    };
}
