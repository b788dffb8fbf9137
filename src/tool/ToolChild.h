#pragma once

#include <juce_core/juce_core.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    class ScratchFolder;

    /** A descriptor (POSIX) or handle (Windows) of the program's own that a run is given as well. */
   #if JUCE_WINDOWS
    using InheritedHandle = void*;
   #else
    using InheritedHandle = int;
   #endif

    /** What may end a run. A probe ends with the program. A flashing run outlives it: only the
        user's explicit stop, through kill(), ends a write, since a write cut off by the program's
        end or crash can leave the device without working firmware. On POSIX such a run ignores
        SIGPIPE, so that once the program has gone its output goes nowhere and it writes on to
        its end, and with SIGTERM, SIGINT and SIGHUP blocked (they stay pending: a log-off's
        SIGTERM to every process of the session does not end it); on Windows its Job Object has
        no kill-on-close. A probe gets every signal as a fresh process has it.
    */
    enum class ToolLifetime
    {
        endsWithProgram,
        endsOnlyWhenStopped
    };

    /**
        One started run of an external tool, with its standard output and error output joined in
        one pipe, no input, and the scratch folder as its working folder (the program's own never
        changes). It inherits nothing else of the program's but the handles it is given: on POSIX
        these are its descriptors 3, 4 ... in their order, and every other descriptor is closed in
        it; on Windows they join the pipe and the NUL device in its list of inherited handles. The platform's own way of starting a process lies behind it: on POSIX
        posix_spawn into a process group of its own, and waitpid, which tells a crash from an
        exit code; on Windows CreateProcessW in a Job Object of its own, with only the pipe and
        the NUL device inherited, and the exit code exactly as GetExitCodeProcess gives it (a
        crash's exception code, a loader failure's status). A kill reaches whatever the tool has
        started too.

        read() is for one reading thread; kill() may be called from any thread.
    */
    class ToolChild
    {
    public:
        virtual ~ToolChild() = default;

        /** Starts the tool (its path first) in the given folder; nullptr if it could not be
            started: missing, no program, the folder is not there, or the system could not set
            the run up as asked. The handed-on handles stay the caller's: the run gets copies.
        */
        static std::unique_ptr<ToolChild> start (const juce::StringArray& arguments,
                                                 const ScratchFolder& workingFolder,
                                                 ToolLifetime lifetime,
                                                 const std::vector<InheritedHandle>& handedOn = {});

        /** Waits for output and copies some of it into the buffer. Returns 0 once the tool has
            ended and everything it wrote before its end has been read: also when something the
            tool started keeps the pipe open.
        */
        int read (char* buffer, int bufferSize);

        /** Valid once read() has returned 0. */
        virtual juce::uint32 getExitCode() const = 0;

        /** Valid once read() has returned 0: true if a signal ended the tool (a crash, a kill).
            Windows has no signals: there only a kill() reads as one.
        */
        virtual bool wasEndedBySignal() const = 0;

        /** Terminates the tool and everything it started, at once, if it is still running; its
            exit code then reads as 137 (128 + SIGKILL) with wasEndedBySignal() true, on
            Windows too.
        */
        virtual void kill() = 0;

    protected:
        ToolChild() = default;

        /** Whether the tool has ended, without waiting; once true, its exit status is kept
            (the process reaped on POSIX). Called by read() until it returns true, never after.
        */
        virtual bool hasEnded() = 0;

        /** Waits until there is output or the tool has ended, and copies some output into the
            buffer if there is any. Returns 0 when it read nothing: the tool may have ended (or
            every writer closed the pipe, and then the tool's end is waited for), or the wait
            timed out.
        */
        virtual int waitForOutputOrEnd (char* buffer, int bufferSize) = 0;

        /** How many bytes are in the pipe now. */
        virtual int bytesLeftInPipe() = 0;

        /** Copies up to bufferSize bytes that are in the pipe already, without waiting for more. */
        virtual int readAvailable (char* buffer, int bufferSize) = 0;

    private:
        // reading thread only
        bool ended = false;
        int leftToDrain = 0;

        JUCE_DECLARE_NON_COPYABLE (ToolChild)
    };
}
