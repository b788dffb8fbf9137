#include "ToolChild.h"

#if JUCE_WINDOWS

#include "tool/ScratchFolder.h"
#include "tool/WindowsCommandLine.h"

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <limits>
#include <vector>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    // What a killed tool's exit code reads as: 128 + 9, as after a SIGKILL on POSIX.
    constexpr DWORD killedExitCode = 137;

    struct ScopedHandle
    {
        ScopedHandle() = default;
        explicit ScopedHandle (HANDLE h) : handle (h == INVALID_HANDLE_VALUE ? nullptr : h) {}
        ~ScopedHandle()                     { if (handle != nullptr) CloseHandle (handle); }

        HANDLE release() noexcept           { auto h = handle; handle = nullptr; return h; }

        HANDLE handle = nullptr;

        JUCE_DECLARE_NON_COPYABLE (ScopedHandle)
    };

    /*  The reading end is an overlapped named pipe, so that a read can wait for output and for
        the tool's end at once: a child of the tool may keep the writing end open long after the
        tool has ended, and a plain blocking ReadFile would wait for that child.
    */
    class WindowsToolChild : public ToolChild
    {
    public:
        WindowsToolChild (HANDLE processHandle, HANDLE jobHandle, HANDLE readingEnd, HANDLE readEvent)
            : process (processHandle), job (jobHandle), pipe (readingEnd), event (readEvent)
        {
        }

        ~WindowsToolChild() override
        {
            if (WaitForSingleObject (process, 0) != WAIT_OBJECT_0)
                kill();

            // A probe's job ends whatever the tool left running with it; a flashing run's does not.
            if (job != nullptr)
                CloseHandle (job);

            CloseHandle (pipe);
            CloseHandle (event);
            CloseHandle (process);
        }

        static std::unique_ptr<ToolChild> spawn (const juce::StringArray& arguments, const juce::File& workingFolder,
                                                 ToolLifetime lifetime, const std::vector<InheritedHandle>& handedOn)
        {
            if (arguments.isEmpty() || workingFolder == juce::File())
                return {};

            // A Job Object of its own, so that a kill reaches whatever the tool starts. A probe's
            // job is ended by the system when its last handle closes, also at the program's end
            // or crash; a flashing run's never is: a cut-off write can leave the device unusable.
            ScopedHandle jobObject (CreateJobObjectW (nullptr, nullptr));

            if (jobObject.handle != nullptr && lifetime == ToolLifetime::endsWithProgram)
            {
                JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
                limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;

                if (! SetInformationJobObject (jobObject.handle, JobObjectExtendedLimitInformation, &limits, sizeof (limits)))
                    return {};
            }

            static std::atomic<int> pipeCount { 0 };
            const auto pipeName = "\\\\.\\pipe\\zem-drum-updater-" + juce::String ((int) GetCurrentProcessId())
                                    + "-" + juce::String (++pipeCount);

            ScopedHandle readingEnd (CreateNamedPipeW (pipeName.toWideCharPointer(),
                                                       PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                                       1, 0, 65536, 0, nullptr));

            if (readingEnd.handle == nullptr)
                return {};

            // The only handles the tool gets: the writing end for both outputs, the NUL device as
            // its input, so that a read of it ends at once as on POSIX's /dev/null (with no input
            // handle at all the C runtime would see an invalid one instead), and what it is
            // handed on.
            SECURITY_ATTRIBUTES inherited { sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE };

            ScopedHandle writingEnd (CreateFileW (pipeName.toWideCharPointer(), GENERIC_WRITE, 0, &inherited,
                                                  OPEN_EXISTING, 0, nullptr));
            ScopedHandle input (CreateFileW (L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                             OPEN_EXISTING, 0, nullptr));
            ScopedHandle readEvent (CreateEventW (nullptr, TRUE, FALSE, nullptr));

            if (writingEnd.handle == nullptr || input.handle == nullptr || readEvent.handle == nullptr)
                return {};

            std::vector<HANDLE> handles { writingEnd.handle, input.handle };

            // Inheritable copies of what is handed on, closed here once the tool has its own.
            std::vector<std::unique_ptr<ScopedHandle>> handedCopies;

            for (auto original : handedOn)
            {
                HANDLE copy = nullptr;

                if (original == nullptr
                     || ! DuplicateHandle (GetCurrentProcess(), original, GetCurrentProcess(), &copy, 0, TRUE,
                                           DUPLICATE_SAME_ACCESS))
                    return {};

                handedCopies.push_back (std::make_unique<ScopedHandle> (copy));
                handles.push_back (copy);
            }

            SIZE_T listSize = 0;
            InitializeProcThreadAttributeList (nullptr, 1, 0, &listSize);
            std::vector<char> listMemory (listSize);
            auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST> (listMemory.data());

            if (! InitializeProcThreadAttributeList (list, 1, 0, &listSize))
                return {};

            PROCESS_INFORMATION processInfo {};
            BOOL started = FALSE;

            if (UpdateProcThreadAttribute (list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                           handles.size() * sizeof (HANDLE), nullptr, nullptr))
            {
                STARTUPINFOEXW startupInfo {};
                startupInfo.StartupInfo.cb = sizeof (startupInfo);
                startupInfo.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
                startupInfo.StartupInfo.hStdInput = input.handle;
                startupInfo.StartupInfo.hStdOutput = writingEnd.handle;
                startupInfo.StartupInfo.hStdError = writingEnd.handle;
                startupInfo.lpAttributeList = list;

                // The tool's path goes to CreateProcessW as UTF-16 alone; its command line, which
                // the tool reads in the system's code page, has only its file name in its place,
                // so that no name outside that code page reaches it (the other arguments are
                // plain ASCII, relative to the working folder). CreateProcessW may write into
                // the command line: a copy of our own.
                // CreateProcessW adds no ".exe" to an application name, as it does to a
                // command line's first word.
                auto application = arguments[0];

                if (juce::File (application).getFileExtension().isEmpty())
                    application << ".exe";

                auto named = arguments;
                named.set (0, juce::File (arguments[0]).getFileName());
                const auto commandLine = createWindowsCommandLine (named);
                const wchar_t* wide = commandLine.toWideCharPointer();
                std::vector<wchar_t> commandLineText (wide, wide + std::wcslen (wide) + 1);

                // A missing tool or a file that is no program fails here; a DLL the tool cannot
                // load ends its run later, with the loader's status as its exit code.
                // Suspended until it is in its job, so that nothing it starts escapes the job.
                started = CreateProcessW (application.toWideCharPointer(), commandLineText.data(), nullptr, nullptr, TRUE,
                                          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT
                                              | CREATE_SUSPENDED,
                                          nullptr, workingFolder.getFullPathName().toWideCharPointer(),
                                          &startupInfo.StartupInfo, &processInfo);
            }

            DeleteProcThreadAttributeList (list);

            if (! started)
                return {};

            // A system that cannot nest jobs (before Windows 8, inside another job) runs the
            // tool without one; a kill then reaches the tool alone.
            if (jobObject.handle == nullptr || ! AssignProcessToJobObject (jobObject.handle, processInfo.hProcess))
                CloseHandle (jobObject.release());

            ResumeThread (processInfo.hThread);
            CloseHandle (processInfo.hThread);
            return std::make_unique<WindowsToolChild> (processInfo.hProcess, jobObject.release(),
                                                       readingEnd.release(), readEvent.release());
        }

        juce::uint32 getExitCode() const override
        {
            return exitCode;
        }

        bool wasEndedBySignal() const override
        {
            // Windows has no signals; a crash reads as its exception code (0xC0000005 ...).
            return killRequested && exitCode == killedExitCode;
        }

        void kill() override
        {
            // The handles keep the process and its job known until they are closed: no other
            // process can be hit.
            killRequested = true;

            if (job == nullptr || ! TerminateJobObject (job, killedExitCode))
                TerminateProcess (process, killedExitCode);
        }

    private:
        bool hasEnded() override
        {
            if (WaitForSingleObject (process, 0) != WAIT_OBJECT_0)
                return false;

            DWORD code = 1;

            if (! GetExitCodeProcess (process, &code))
                code = 1;

            exitCode = (juce::uint32) code;
            return true;
        }

        int waitForOutputOrEnd (char* buffer, int bufferSize) override
        {
            const auto numRead = readPipe (buffer, bufferSize, process);

            if (numRead >= 0)
                return numRead;

            // The tool has ended (the read was cancelled), or every writer has closed the
            // pipe: only the tool's end is still to come.
            WaitForSingleObject (process, INFINITE);
            return 0;
        }

        int bytesLeftInPipe() override
        {
            DWORD available = 0;

            if (! PeekNamedPipe (pipe, nullptr, 0, nullptr, &available, nullptr))
                return 0;

            return (int) juce::jmin (available, (DWORD) std::numeric_limits<int>::max());
        }

        int readAvailable (char* buffer, int bufferSize) override
        {
            // The bytes are in the pipe already, so this does not wait.
            return juce::jmax (0, readPipe (buffer, bufferSize, nullptr));
        }

        /** One overlapped read of the pipe on the child's event. With orUntil, whatever comes
            first: output, or that handle signalled (the tool's end), which cancels the read.
            Returns the number of bytes read, or -1 if the read failed or was cancelled.
        */
        int readPipe (char* buffer, int bufferSize, HANDLE orUntil)
        {
            OVERLAPPED request {};
            request.hEvent = event;
            DWORD numRead = 0;

            if (! ReadFile (pipe, buffer, (DWORD) bufferSize, nullptr, &request)
                 && GetLastError() != ERROR_IO_PENDING)
                return -1;

            if (orUntil != nullptr)
            {
                HANDLE waitFor[] = { event, orUntil };

                if (WaitForMultipleObjects (2, waitFor, FALSE, INFINITE) != WAIT_OBJECT_0)
                    CancelIoEx (pipe, &request);
            }

            return GetOverlappedResult (pipe, &request, &numRead, TRUE) ? (int) numRead : -1;
        }

        const HANDLE process, job, pipe, event;
        std::atomic<bool> killRequested { false };

        // reading thread only, until read() has returned 0
        juce::uint32 exitCode = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowsToolChild)
    };
}

std::unique_ptr<ToolChild> ToolChild::start (const juce::StringArray& arguments,
                                             const ScratchFolder& workingFolder,
                                             ToolLifetime lifetime,
                                             const std::vector<InheritedHandle>& handedOn)
{
    return WindowsToolChild::spawn (arguments, workingFolder.getFolder(), lifetime, handedOn);
}
}

#endif
