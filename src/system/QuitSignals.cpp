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

    void setHandler (int signalNumber, void (*handler) (int))
    {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction (signalNumber, &action, nullptr);
    }

    bool isIgnored (int signalNumber)
    {
        struct sigaction current {};
        return ::sigaction (signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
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

    // In place of JUCE's own SIGINT handler, which would quit at once. A signal ignored from
    // the start stays ignored: under nohup the terminal's hang-up is meant to pass by.
    for (auto signalNumber : quitSignals)
    {
        if (signalNumber == SIGHUP && isIgnored (SIGHUP))
            continue;

        setHandler (signalNumber, noteQuitSignal);
        taken.push_back (signalNumber);
    }
}

QuitSignals::~QuitSignals()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (pipeEnds[0] < 0)
        return;

    for (auto signalNumber : taken)
        setHandler (signalNumber, SIG_DFL);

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
