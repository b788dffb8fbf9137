#include "StandardStreams.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX

#include <alsa/asoundlib.h>
#include <csignal>
#include <mutex>
#include <set>
#include <string>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    bool stderrCannotBlock = false;

    // Each message of the system's libraries is said once per run: the port listing, twice a
    // second, would repeat the same one on a machine without the sequencer.
    std::mutex messagesMutex;
    std::set<std::string> messagesSaid;
    SystemMessageReceiver messageReceiver;
    constexpr size_t mostMessagesKept = 64;

    void ignoreBrokenPipes()
    {
        struct sigaction ignored {};
        ignored.sa_handler = SIG_IGN;
        sigemptyset (&ignored.sa_mask);
        ::sigaction (SIGPIPE, &ignored, nullptr);
    }

    void openIfClosed (int fd)
    {
        if (::fcntl (fd, F_GETFD) != -1 || errno != EBADF)
            return;

        const auto opened = ::open ("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);

        if (opened >= 0 && opened != fd)
        {
            ::dup2 (opened, fd);
            ::close (opened);
        }
    }

    /** True if writes to fd cannot wait for a reader from now on. */
    bool makeNonBlocking (int fd)
    {
        struct stat info {};

        if (::fstat (fd, &info) != 0)
            return false;

        // A file or /dev/null takes what is written; a socket (the journal's) is left as it is.
        if (S_ISREG (info.st_mode))
            return true;

        if (! S_ISFIFO (info.st_mode) && ! S_ISCHR (info.st_mode))
            return false;

        if ((::fcntl (fd, F_GETFL) & O_NONBLOCK) != 0)
            return true;

        // A pipe with nobody left to read it cannot be opened (ENXIO); a write into it fails
        // at once with EPIPE, SIGPIPE being ignored.
        const auto path = "/proc/self/fd/" + std::to_string (fd);
        const auto reopened = ::open (path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);

        if (reopened < 0)
            return errno == ENXIO && S_ISFIFO (info.st_mode);

        const auto replaced = ::dup2 (reopened, fd) == fd;
        ::close (reopened);
        return replaced;
    }

    void noteAlsaMessage (const char* file, int line, const char* function, int error, const char* format, ...)
    {
        char text[1024];
        auto length = std::snprintf (text, sizeof (text), "ALSA lib %s:%i:(%s) ", file, line, function);

        if (length < 0 || (size_t) length >= sizeof (text))
            return;

        va_list arguments;
        va_start (arguments, format);
        const auto message = std::vsnprintf (text + length, sizeof (text) - (size_t) length, format, arguments);
        va_end (arguments);

        if (message < 0)
            return;

        length = std::min ((int) sizeof (text) - 2, length + message);

        if (error != 0)
            length += std::snprintf (text + length, sizeof (text) - 1 - (size_t) length, ": %s", snd_strerror (error));

        length = std::min ((int) sizeof (text) - 2, length);
        text[length] = 0;

        {
            const std::lock_guard<std::mutex> lock (messagesMutex);

            if (messagesSaid.count (text) != 0 || messagesSaid.size() >= mostMessagesKept)
                return;

            messagesSaid.insert (text);

            if (messageReceiver != nullptr)
                messageReceiver (text);
        }

        text[length++] = '\n';

        // One write; whatever does not fit into the pipe now is lost.
        if (stderrCannotBlock)
        {
            [[maybe_unused]] const auto written = ::write (STDERR_FILENO, text, (size_t) length);
        }
    }
}

void prepareStandardStreams()
{
    ignoreBrokenPipes();

    for (auto fd : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
        openIfClosed (fd);

    makeNonBlocking (STDOUT_FILENO);
    stderrCannotBlock = makeNonBlocking (STDERR_FILENO);

    snd_lib_error_set_handler (noteAlsaMessage);
}

void receiveSystemMessages (SystemMessageReceiver receiver)
{
    const std::lock_guard<std::mutex> lock (messagesMutex);
    messageReceiver = std::move (receiver);

    // What came before is told too.
    if (messageReceiver != nullptr)
        for (auto& message : messagesSaid)
            messageReceiver (message.c_str());
}

void sayLibraryMessage (const char* file, int line, const char* function, int error, const char* message)
{
    noteAlsaMessage (file, line, function, error, "%s", message);
}
}

#else

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
void prepareStandardStreams() {}
void receiveSystemMessages (SystemMessageReceiver) {}
void sayLibraryMessage (const char*, int, const char*, int, const char*) {}
}

#endif
