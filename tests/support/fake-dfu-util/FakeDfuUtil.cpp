// A stand-in for dfu-util that does what the test asks of it.
//
// FAKE_DFU_LOG    file to append one line per run to: the pid, whether stdout and stderr are
//                 pipes, the working folder and every argument (tab-separated; on Windows the
//                 folder and the arguments as the program gave them, UTF-16 written as UTF-8).
// FAKE_DFU_PROBE  what to do when run as a probe (the arguments hold "-U"),
// FAKE_DFU_FLASH  what to do when run as a flashing run (the arguments hold "-D"):
//                 a ';'-separated list of actions, done in order (with no list a flashing run
//                 writes, as "written" below, and a probe finds nothing):
//                   id-out / id-err     print "Device ID 7f31:0049" on stdout / stderr
//                   out:TEXT / err:TEXT print TEXT ("\n", "\r" and "\t" as in C)
//                   sleep:MS            wait
//                   hang                wait for good
//                   await:PATH          wait until that file exists (the test lets it go on)
//                   flood:BYTES         write that many bytes to stdout as fast as possible
//                   upload              create the file named after "-U" in the working folder
//                   touch:PATH          create that file (a sign that the tool got that far)
//                   written             print what 0.11 prints for a good write: the bar at 100 %
//                                       and "Download done."
//                   exit:N              end with exit code N (the default is 0)
//                   crash               end as a crash does: through a signal (POSIX), through an
//                                       unhandled access violation, exit code 0xC0000005 (Windows)
//                   keep-pipe:MS        leave a child behind that holds the output open for MS,
//                                       and note its pid in the log ("child=N")
//                   args                print every argument, the tool's path first, one line each:
//                                       "arg " and its bytes in hex (so any character shows)
//                   read:PATH           read the file named after "-D" as dfu-util 0.11 does (the
//                                       C runtime's open() with the name as given, so on Windows
//                                       its narrow name in the system's code page) and copy the
//                                       bytes it got into PATH; one it cannot open ends the run
//                                       as dfu-util does ("Could not open file", exit code 66).
//                                       Notes "read=BYTES" and "codepage=N" (Windows) in the log
//                   cut:BYTES:PATH      cut that file to that many bytes, in place
//                   damage:PATH         put a damaged copy in that file's place: its bytes with
//                                       the middle one changed, written beside it and renamed
//                                       over it

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>

#ifdef _WIN32
 #include <windows.h>
 #include <shellapi.h>
 #include <io.h>
 #include <process.h>
 #define getpid _getpid
#else
 #include <sys/stat.h>
 #include <unistd.h>
#endif

#ifndef O_BINARY
 #define O_BINARY 0
#endif

namespace
{
    bool isPipe (int fd)
    {
       #ifdef _WIN32
        auto handle = GetStdHandle (fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
        return GetFileType (handle) == FILE_TYPE_PIPE;
       #else
        struct stat info {};
        return fstat (fd, &info) == 0 && S_ISFIFO (info.st_mode);
       #endif
    }

    std::string unescape (const std::string& text)
    {
        std::string result;

        for (size_t i = 0; i < text.size(); ++i)
        {
            const auto next = i + 1 < text.size() ? text[i + 1] : 0;

            if (text[i] == '\\' && (next == 'n' || next == 'r' || next == 't'))
            {
                result += next == 'n' ? '\n' : next == 'r' ? '\r' : '\t';
                ++i;
            }
            else
            {
                result += text[i];
            }
        }

        return result;
    }

    std::vector<std::string> split (const std::string& text, char separator)
    {
        std::vector<std::string> parts;
        size_t start = 0;

        for (;;)
        {
            auto end = text.find (separator, start);
            parts.push_back (text.substr (start, end == std::string::npos ? std::string::npos : end - start));

            if (end == std::string::npos)
                return parts;

            start = end + 1;
        }
    }

    void write (FILE* stream, const std::string& text)
    {
        std::fwrite (text.data(), 1, text.size(), stream);
        std::fflush (stream);
    }

   #ifdef _WIN32
    std::string toUtf8 (const wchar_t* text)
    {
        const auto size = WideCharToMultiByte (CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
        std::string result ((size_t) std::max (size, 1), '\0');
        WideCharToMultiByte (CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
        result.resize (result.size() - 1);
        return result;
    }
   #endif

    void logLine (const std::string& line)
    {
        if (auto* logPath = std::getenv ("FAKE_DFU_LOG"); logPath != nullptr && *logPath != 0)
            std::ofstream (logPath, std::ios::app | std::ios::binary) << line << '\n';
    }

    void logRun ([[maybe_unused]] const std::vector<std::string>& args)
    {
        std::string line = "pid=" + std::to_string (getpid())
                         + "\tstdout=" + (isPipe (1) ? "pipe" : "other")
                         + "\tstderr=" + (isPipe (2) ? "pipe" : "other");

       #ifdef _WIN32
        // What the program handed over, whole: the narrow argv and the folder's narrow name
        // would show a name outside the code page only as the C runtime's guess at it.
        wchar_t folder[32768] = {};
        GetCurrentDirectoryW (32768, folder);
        line += "\tcwd=" + toUtf8 (folder);

        int count = 0;

        if (auto** wide = CommandLineToArgvW (GetCommandLineW(), &count))
        {
            for (int i = 0; i < count; ++i)
                line += "\t" + toUtf8 (wide[i]);

            LocalFree (wide);
        }
       #else
        line += "\tcwd=" + std::filesystem::current_path().string();

        for (auto& arg : args)
            line += "\t" + arg;
       #endif

        logLine (line);
    }

    void crash()
    {
        std::fflush (nullptr);
       #ifdef _WIN32
        // Straight to the end with the exception's code, as Windows ends a crashed program,
        // without Wine's debugger or Windows' error report in between.
        SetUnhandledExceptionFilter ([] (EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
        RaiseException (EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
       #else
        std::signal (SIGSEGV, SIG_DFL);
        std::raise (SIGSEGV);
       #endif
        std::abort();
    }

    const std::string writtenText = "\rDownload\t[=========================] 100%        60000 bytes\n"
                                    "Download done.\nDFU state(2) = dfuIDLE, status(0) = No error condition is present\n"
                                    "Done!\n";

    void logChild (long long pid)
    {
        if (auto* logPath = std::getenv ("FAKE_DFU_LOG"); logPath != nullptr && *logPath != 0)
            std::ofstream (logPath, std::ios::app | std::ios::binary) << "child=" << pid << '\n';
    }

    // The child that keep-pipe leaves behind on Windows: this program again, started with it.
    const std::string keepPipeChildOption = "--keep-pipe-child";

    void keepPipeOpen (int milliseconds)
    {
       #ifdef _WIN32
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW (nullptr, self, MAX_PATH);
        std::wstring commandLine = L"\"" + std::wstring (self) + L"\" "
                                   + std::wstring (keepPipeChildOption.begin(), keepPipeChildOption.end())
                                   + L" " + std::to_wstring (milliseconds);

        STARTUPINFOW startupInfo {};
        startupInfo.cb = sizeof (startupInfo);
        startupInfo.dwFlags = STARTF_USESTDHANDLES;
        startupInfo.hStdOutput = GetStdHandle (STD_OUTPUT_HANDLE);
        startupInfo.hStdError = GetStdHandle (STD_ERROR_HANDLE);
        SetHandleInformation (startupInfo.hStdOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        SetHandleInformation (startupInfo.hStdError, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

        PROCESS_INFORMATION child {};

        if (CreateProcessW (nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                            nullptr, nullptr, &startupInfo, &child))
        {
            logChild ((long long) child.dwProcessId);
            CloseHandle (child.hThread);
            CloseHandle (child.hProcess);
        }
       #else
        const auto child = fork();

        if (child == 0)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
            _exit (0);
        }

        if (child > 0)
            logChild ((long long) child);
       #endif
    }

    void printArguments (const std::vector<std::string>& args)
    {
        for (auto& arg : args)
        {
            std::string line = "arg ";

            for (unsigned char c : arg)
            {
                const char digits[] = "0123456789abcdef";
                line += digits[c >> 4];
                line += digits[c & 15];
            }

            write (stdout, line + "\n");
        }
    }

    std::string argumentAfter (const std::vector<std::string>& args, const std::string& option)
    {
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == option)
                return args[i + 1];

        return {};
    }

    // Returns false when the file cannot be opened, as dfu-util's dfu_load_file() stops then.
    bool readImage (const std::string& name, const std::string& recordPath)
    {
        const auto fd = ::open (name.c_str(), O_RDONLY | O_BINARY);

        if (fd < 0)
        {
            write (stderr, "Could not open file " + name + " for reading\n");
            return false;
        }

        std::string bytes;
        char buffer[4096];

        for (;;)
        {
            const auto n = ::read (fd, buffer, sizeof (buffer));

            if (n <= 0)
                break;

            bytes.append (buffer, (size_t) n);
        }

        ::close (fd);
        std::ofstream (recordPath, std::ios::binary | std::ios::trunc) << bytes;

       #ifdef _WIN32
        logLine ("read=" + std::to_string (bytes.size()) + "\tcodepage=" + std::to_string (GetACP()));
       #else
        logLine ("read=" + std::to_string (bytes.size()));
       #endif
        return true;
    }

    void damage (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);
        std::string bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        in.close();

        if (! bytes.empty())
            bytes[bytes.size() / 2] = (char) (bytes[bytes.size() / 2] ^ 0x5a);

        const auto beside = path + ".damaged";
        std::ofstream (beside, std::ios::binary | std::ios::trunc) << bytes;
        std::error_code error;
        std::filesystem::rename (beside, path, error);
    }
}

int main (int argc, char** argv)
{
    std::vector<std::string> args (argv, argv + argc);

    if (args.size() == 3 && args[1] == keepPipeChildOption)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (std::atoi (argv[2])));
        return 0;
    }

    logRun (args);

    const auto isProbe = ! argumentAfter (args, "-U").empty();
    auto* script = std::getenv (isProbe ? "FAKE_DFU_PROBE" : "FAKE_DFU_FLASH");

    write (stdout, "dfu-util 0.11 (fake)\n\n");

    if (script == nullptr)
    {
        if (! isProbe)
            write (stdout, writtenText);

        return 0;
    }

    for (auto& action : split (script, ';'))
    {
        auto colon = action.find (':');
        auto verb = action.substr (0, colon);
        auto value = colon == std::string::npos ? std::string() : action.substr (colon + 1);

        if (verb == "id-out")       write (stdout, "Device ID 7f31:0049\n");
        else if (verb == "id-err")  write (stderr, "Device ID 7f31:0049\n");
        else if (verb == "out")     write (stdout, unescape (value));
        else if (verb == "err")     write (stderr, unescape (value));
        else if (verb == "sleep")   std::this_thread::sleep_for (std::chrono::milliseconds (std::atoll (value.c_str())));
        else if (verb == "hang")    for (;;) std::this_thread::sleep_for (std::chrono::seconds (1));
        else if (verb == "await")   while (! std::filesystem::exists (value)) std::this_thread::sleep_for (std::chrono::milliseconds (50));
        else if (verb == "written") write (stdout, writtenText);
        else if (verb == "exit")    return std::atoi (value.c_str());
        else if (verb == "crash")   crash();
        else if (verb == "keep-pipe") keepPipeOpen (std::atoi (value.c_str()));
        else if (verb == "args")    printArguments (args);
        else if (verb == "upload")  std::ofstream (argumentAfter (args, "-U"), std::ios::binary) << "flash contents";
        else if (verb == "touch")   std::ofstream (value, std::ios::binary) << "done";
        else if (verb == "damage")  damage (value);
        else if (verb == "read")
        {
            if (! readImage (argumentAfter (args, "-D"), value))
                return 66;
        }
        else if (verb == "cut")
        {
            // "cut:BYTES:PATH": the path may hold colons of its own (a drive letter).
            const auto separator = value.find (':');
            std::error_code error;
            std::filesystem::resize_file (value.substr (separator + 1),
                                          (std::uintmax_t) std::atoll (value.substr (0, separator).c_str()), error);
        }
        else if (verb == "flood")
        {
            std::string block (65536, '=');
            auto remaining = std::atoll (value.c_str());

            while (remaining > 0)
            {
                auto n = (size_t) std::min<long long> (remaining, (long long) block.size());
                std::fwrite (block.data(), 1, n, stdout);
                remaining -= (long long) n;
            }

            std::fflush (stdout);
        }
    }

    return 0;
}
