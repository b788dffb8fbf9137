#include "ToolChild.h"

#include "tool/ScratchFolder.h"

#if ! JUCE_WINDOWS

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    /** A process started with SIGCHLD ignored (a launcher can pass that on through exec) gets no
        exit status from waitpid: the run would never end, and a kill could hit a stranger that
        got the number meanwhile. So before each start, SIGCHLD is put back as a process has it.
    */
    void restoreChildSignal()
    {
        struct sigaction current {};

        if (::sigaction (SIGCHLD, nullptr, &current) != 0)
            return;

        if (current.sa_handler == SIG_IGN)
        {
            struct sigaction standard {};
            standard.sa_handler = SIG_DFL;
            sigemptyset (&standard.sa_mask);
            ::sigaction (SIGCHLD, &standard, nullptr);
        }
        else if ((current.sa_flags & SA_NOCLDWAIT) != 0)
        {
            current.sa_flags &= ~SA_NOCLDWAIT;
            ::sigaction (SIGCHLD, &current, nullptr);
        }
    }

    /** Ignores SIGPIPE in the program (where it is not already): a write into a pipe nobody
        reads then fails with EPIPE instead of ending the writer. */
    bool ignoreBrokenPipes()
    {
        struct sigaction current {};

        if (::sigaction (SIGPIPE, nullptr, &current) != 0)
            return false;

        if (current.sa_handler == SIG_IGN)
            return true;

        struct sigaction ignored {};
        ignored.sa_handler = SIG_IGN;
        sigemptyset (&ignored.sa_mask);
        return ::sigaction (SIGPIPE, &ignored, nullptr) == 0;
    }

    /** Close-on-exec copies of descriptors, each above the given number, closed with it: the
        sources of the child's dup2s, so that none lies where another is to go (with the
        program's standard input closed, a new pipe can be descriptor 0). */
    struct DescriptorsAbove
    {
        DescriptorsAbove (const std::vector<int>& originals, int lowest)
        {
            for (auto fd : originals)
            {
                const auto copy = ::fcntl (fd, F_DUPFD_CLOEXEC, lowest);

                if (copy < 0)
                {
                    complete = false;
                    return;
                }

                copies.push_back (copy);
            }
        }

        ~DescriptorsAbove()
        {
            for (auto fd : copies)
                ::close (fd);
        }

        std::vector<int> copies;
        bool complete = true;

        JUCE_DECLARE_NON_COPYABLE (DescriptorsAbove)
    };

    /** posix_spawn's file actions and attributes, every call checked, destroyed with it. */
    struct SpawnSetup
    {
        SpawnSetup()
        {
            actionsReady = posix_spawn_file_actions_init (&actions) == 0;
            attributesReady = posix_spawnattr_init (&attributes) == 0;
        }

        ~SpawnSetup()
        {
            if (attributesReady)
                posix_spawnattr_destroy (&attributes);

            if (actionsReady)
                posix_spawn_file_actions_destroy (&actions);
        }

        /** The output pipe and the handed-on descriptors must lie above 2 + the number handed
            on (see DescriptorsAbove), so that no dup2 here overwrites one still to be copied. */
        bool prepare (int outputPipe, const std::vector<int>& handedOn, int workingFolder, bool outlivesProgram)
        {
            if (! actionsReady || ! attributesReady)
                return false;

            // A write blocks what a log-off or a terminal sends (a blocked signal stays pending,
            // and dfu-util unblocks none) and keeps SIGPIPE ignored; a probe gets every signal as
            // a fresh process has it.
            sigset_t blocked, defaultSignals;
            sigemptyset (&blocked);
            sigfillset (&defaultSignals);

            if (outlivesProgram)
            {
                sigaddset (&blocked, SIGTERM);
                sigaddset (&blocked, SIGINT);
                sigaddset (&blocked, SIGHUP);
                sigdelset (&defaultSignals, SIGPIPE);
            }

            // The working folder first, while its descriptor is still there.
            auto ok = posix_spawn_file_actions_addfchdir_np (&actions, workingFolder) == 0
                   && posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0) == 0
                   && posix_spawn_file_actions_adddup2 (&actions, outputPipe, 1) == 0
                   && posix_spawn_file_actions_adddup2 (&actions, outputPipe, 2) == 0;

            for (size_t i = 0; ok && i < handedOn.size(); ++i)
                ok = posix_spawn_file_actions_adddup2 (&actions, handedOn[i], 3 + (int) i) == 0;

            // Everything else the program has open (JUCE's own socket pair, its single-instance
            // lock, whatever a library left without close-on-exec) stays out of the tool.
            return ok
                && posix_spawn_file_actions_addclosefrom_np (&actions, 3 + (int) handedOn.size()) == 0
                && posix_spawnattr_setsigmask (&attributes, &blocked) == 0
                && posix_spawnattr_setsigdefault (&attributes, &defaultSignals) == 0
                && posix_spawnattr_setpgroup (&attributes, 0) == 0
                && posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF
                                                            | POSIX_SPAWN_SETPGROUP) == 0;
        }

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        bool actionsReady = false;
        bool attributesReady = false;

        JUCE_DECLARE_NON_COPYABLE (SpawnSetup)
    };

    class PosixToolChild : public ToolChild
    {
    public:
        PosixToolChild (pid_t processID, int outputPipe)
            : pid (processID), pipe (outputPipe)
        {
        }

        ~PosixToolChild() override
        {
            ::close (pipe);

            std::lock_guard<std::mutex> lock (processLock);

            if (! reaped)
            {
                ::kill (-pid, SIGKILL);
                ::waitpid (pid, &status, 0);
            }
        }

        static std::unique_ptr<ToolChild> spawn (const juce::StringArray& arguments, int workingFolder,
                                                 ToolLifetime lifetime, const std::vector<int>& handedOn)
        {
            if (arguments.isEmpty() || workingFolder < 0)
                return {};

            for (auto fd : handedOn)
                if (fd < 0)
                    return {};

            std::vector<std::string> argumentTexts;

            for (auto& argument : arguments)
                argumentTexts.push_back (argument.toStdString());

            std::vector<char*> argv;

            for (auto& text : argumentTexts)
                argv.push_back (text.data());

            argv.push_back (nullptr);

            restoreChildSignal();

            // A run that must outlive the program inherits SIGPIPE ignored (exec keeps an
            // ignored signal), so the program ignores it too.
            const auto outlivesProgram = lifetime == ToolLifetime::endsOnlyWhenStopped;

            if (outlivesProgram && ! ignoreBrokenPipes())
                return {};

            int fds[2];

            if (::pipe2 (fds, O_CLOEXEC) != 0)
                return {};

            // The writing end first, then what is handed on, all above where the child puts them.
            std::vector<int> sources { fds[1] };
            sources.insert (sources.end(), handedOn.begin(), handedOn.end());
            DescriptorsAbove placed (sources, 3 + (int) handedOn.size());
            ::close (fds[1]);
            SpawnSetup setup;

            // No input, both outputs into the one pipe, the handed-on descriptors from 3 on and
            // nothing else, the scratch folder as its working folder (through the descriptor,
            // never by its name), and a process group of its own: a kill reaches whatever the
            // tool starts, and a terminal's Ctrl+C, which goes to the program's group, does not
            // reach the tool. Each step is checked: a run set up only in part (in the program's
            // working folder, say) is no run.
            if (! placed.complete
                 || ! setup.prepare (placed.copies[0], { placed.copies.begin() + 1, placed.copies.end() },
                                     workingFolder, outlivesProgram))
            {
                ::close (fds[0]);
                return {};
            }

            pid_t pid = 0;
            const auto error = ::posix_spawn (&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);

            if (error != 0)
            {
                ::close (fds[0]);
                return {};
            }

            return std::make_unique<PosixToolChild> (pid, fds[0]);
        }

        juce::uint32 getExitCode() const override
        {
            if (WIFEXITED (status))
                return (juce::uint32) WEXITSTATUS (status);

            return WIFSIGNALED (status) ? (juce::uint32) (128 + WTERMSIG (status)) : 1u;
        }

        bool wasEndedBySignal() const override
        {
            return ! WIFEXITED (status);
        }

        void kill() override
        {
            std::lock_guard<std::mutex> lock (processLock);

            // The whole group: the tool and whatever it has started. While the tool is not
            // reaped its number, and so its group's, cannot belong to another process; once
            // reaped, it may.
            if (! reaped)
                ::kill (-pid, SIGKILL);
        }

    private:
        bool hasEnded() override
        {
            std::lock_guard<std::mutex> lock (processLock);

            if (! reaped)
            {
                const auto result = ::waitpid (pid, &status, WNOHANG);

                if (result == pid)
                {
                    reaped = true;
                }
                else if (result < 0 && errno == ECHILD)
                {
                    // Gone, its status lost (SIGCHLD ignored after all): that is no success.
                    reaped = true;
                    status = W_EXITCODE (1, 0);
                }
            }

            return reaped;
        }

        int waitForOutputOrEnd (char* buffer, int bufferSize) override
        {
            // poll() cannot wait for the tool's end: a short wait, and read() looks again.
            pollfd request { pipe, POLLIN, 0 };
            const auto ready = ::poll (&request, 1, 20);

            if (ready == 0 || (ready < 0 && errno == EINTR))
                return 0;

            if (ready > 0)
            {
                const auto numRead = ::read (pipe, buffer, (size_t) bufferSize);

                if (numRead > 0)
                    return (int) numRead;

                if (numRead < 0 && errno == EINTR)
                    return 0;
            }

            // Every writer has closed the pipe (or it cannot be read): only the tool's end is
            // still to come.
            while (! hasEnded())
                juce::Thread::sleep (5);

            return 0;
        }

        int bytesLeftInPipe() override
        {
            int available = 0;
            return ::ioctl (pipe, FIONREAD, &available) == 0 ? available : 0;
        }

        int readAvailable (char* buffer, int bufferSize) override
        {
            const auto numRead = ::read (pipe, buffer, (size_t) bufferSize);
            return numRead > 0 ? (int) numRead : 0;
        }

        const pid_t pid;
        const int pipe;

        std::mutex processLock;
        bool reaped = false;
        int status = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PosixToolChild)
    };
}

std::unique_ptr<ToolChild> ToolChild::start (const juce::StringArray& arguments,
                                             const ScratchFolder& workingFolder,
                                             ToolLifetime lifetime,
                                             const std::vector<InheritedHandle>& handedOn)
{
    // The tool's own group is never killed by the program's end: only kill() ends a run. A
    // probe ends with the program all the same: its next write after it meets SIGPIPE.
    // The scratch folder's locked descriptor goes last: while any run holds it, no later start
    // takes the folder for a leftover.
    auto withFolder = handedOn;
    withFolder.push_back (workingFolder.getDescriptor());
    return PosixToolChild::spawn (arguments, workingFolder.getDescriptor(), lifetime, withFolder);
}
}

#endif
