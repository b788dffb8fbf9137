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

    // Made once by catchFromStart() and kept for the program's life, so that a signal that
    // comes before the message loop runs is still there when it does.
    int pipeEnds[2] { -1, -1 };
    std::atomic<int> signalPipe { -1 };
    bool hangUpIgnoredAtStart = false;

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

    // A signal ignored from the start stays ignored: under nohup the terminal's hang-up is
    // meant to pass by.
    void setHandlers (void (*handler) (int))
    {
        for (auto signalNumber : quitSignals)
            if (! (signalNumber == SIGHUP && hangUpIgnoredAtStart))
                setHandler (signalNumber, handler);
    }
}

void QuitSignals::catchFromStart() noexcept
{
    static bool caught = false;

    if (caught)
        return;

    caught = true;
    hangUpIgnoredAtStart = isIgnored (SIGHUP);

    if (::pipe2 (pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        pipeEnds[0] = pipeEnds[1] = -1;
        return;
    }

    signalPipe = pipeEnds[1];
    setHandlers (noteQuitSignal);
}

QuitSignals::QuitSignals (std::function<void()> onQuitRequest)
    : quitRequest (std::move (onQuitRequest))
{
    JUCE_ASSERT_MESSAGE_THREAD

    catchFromStart();

    if (pipeEnds[0] < 0)
        return;

    juce::LinuxEventLoop::registerFdCallback (pipeEnds[0], [this] (int fd)
    {
        char bytes[64];

        while (::read (fd, bytes, sizeof (bytes)) > 0)
        {
        }

        if (quitRequest != nullptr)
            quitRequest();
    });

    watching = true;

    // Again, for SIGINT: JUCE's message manager puts in its own handler, which would quit at once.
    setHandlers (noteQuitSignal);
}

QuitSignals::~QuitSignals()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! watching)
        return;

    setHandlers (SIG_DFL);
    juce::LinuxEventLoop::unregisterFdCallback (pipeEnds[0]);
}
}

#else

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
QuitSignals::QuitSignals (std::function<void()> onQuitRequest) : quitRequest (std::move (onQuitRequest)) {}
QuitSignals::~QuitSignals() = default;
void QuitSignals::catchFromStart() noexcept {}
}

#endif
