#include "QuitSignals.h"

#if JUCE_LINUX

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    constexpr int quitSignals[] = { SIGINT, SIGTERM, SIGHUP };

    std::atomic<int> signalPipe { -1 };

    void noteQuitSignal (int)
    {
        // Async-signal-safe only: one byte into the pipe; errno as the interrupted code had it.
        const auto savedErrno = errno;
        const char byte = 1;

        if (const auto fd = signalPipe.load(); fd >= 0)
            [[maybe_unused]] const auto written = ::write (fd, &byte, 1);

        errno = savedErrno;
    }

    void setHandler (void (*handler) (int))
    {
        for (auto signalNumber : quitSignals)
        {
            struct sigaction action {};
            action.sa_handler = handler;
            sigemptyset (&action.sa_mask);
            action.sa_flags = SA_RESTART;
            ::sigaction (signalNumber, &action, nullptr);
        }
    }
}

QuitSignals::QuitSignals (std::function<void()> onQuitRequest)
    : quitRequest (std::move (onQuitRequest))
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (::pipe2 (pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        pipeEnds[0] = pipeEnds[1] = -1;
        return;
    }

    juce::LinuxEventLoop::registerFdCallback (pipeEnds[0], [this] (int fd)
    {
        char bytes[64];

        while (::read (fd, bytes, sizeof (bytes)) > 0)
        {
        }

        if (quitRequest != nullptr)
            quitRequest();
    });

    signalPipe = pipeEnds[1];

    // In place of JUCE's own SIGINT handler, which would quit at once.
    setHandler (noteQuitSignal);
}

QuitSignals::~QuitSignals()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (pipeEnds[0] < 0)
        return;

    setHandler (SIG_DFL);
    signalPipe = -1;
    juce::LinuxEventLoop::unregisterFdCallback (pipeEnds[0]);
    ::close (pipeEnds[0]);
    ::close (pipeEnds[1]);
}
}

#else

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
QuitSignals::QuitSignals (std::function<void()> onQuitRequest) : quitRequest (std::move (onQuitRequest)) {}
QuitSignals::~QuitSignals() = default;
}

#endif
