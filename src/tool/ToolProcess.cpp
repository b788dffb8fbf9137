#include "ToolProcess.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
// Shared by the owner and the reading thread, so that either may go first.
struct ToolProcess::Run
{
    Run (std::vector<OutputReader> r, EndReader e) : readers (std::move (r)), endReader (std::move (e)) {}

    std::unique_ptr<ToolChild> child;
    const std::vector<OutputReader> readers;    // called on the reading thread only
    const EndReader endReader;                  // likewise
    juce::uint32 startTime = juce::Time::getMillisecondCounter();

    // Written by the reader before `ended`, read by the owner after it.
    juce::uint32 exitCode = 0;
    bool endedBySignal = false;
    std::atomic<bool> ended { false };

    // The reading thread is made before the tool is started, and waits here for it.
    std::mutex startLock;
    std::condition_variable startDone;
    bool startTried = false;

    void readOnceStarted()
    {
        {
            std::unique_lock<std::mutex> lock (startLock);
            startDone.wait (lock, [this] { return startTried; });
        }

        // A tool that could not be started: the owner has noted that itself.
        if (child != nullptr)
            readAll();
    }

    void readAll()
    {
        // Large reads: a tool that floods its output must not be slowed down by the scan.
        std::vector<char> buffer (65536);

        for (;;)
        {
            const auto numRead = child->read (buffer.data(), (int) buffer.size());

            if (numRead <= 0)
                break;

            for (auto& reader : readers)
                reader (buffer.data(), (size_t) numRead);
        }

        exitCode = child->getExitCode();
        endedBySignal = child->wasEndedBySignal();

        if (endReader != nullptr)
            endReader (exitCode, endedBySignal);

        ended = true;
    }
};

ToolProcess::ToolProcess() = default;
ToolProcess::~ToolProcess() = default;

bool ToolProcess::start (const juce::StringArray& arguments, std::vector<OutputReader> readers,
                         const ScratchFolder& workingFolder, ToolLifetime lifetime,
                         const std::vector<InheritedHandle>& handedOn, EndReader endReader)
{
    started = true;
    run = std::make_shared<Run> (std::move (readers), std::move (endReader));

    // The reading thread first: no tool runs without one to read it (a pids limit, no memory
    // left for its stack). It holds its own reference: the owner may replace or drop the run.
    try
    {
        std::thread ([reader = run] { reader->readOnceStarted(); }).detach();
    }
    catch (const std::system_error&)
    {
        run->exitCode = 1;
        run->ended = true;
        return false;
    }

    auto child = ToolChild::start (arguments, workingFolder, lifetime, handedOn);
    const auto toolStarted = child != nullptr;

    {
        const std::lock_guard<std::mutex> lock (run->startLock);
        run->child = std::move (child);
        run->startTried = true;
    }

    run->startDone.notify_one();

    if (! toolStarted)
    {
        run->exitCode = 1;
        run->ended = true;
        return false;
    }

    return true;
}

bool ToolProcess::hasStarted() const noexcept    { return started; }
bool ToolProcess::failedToStart() const noexcept { return run != nullptr && run->child == nullptr; }
bool ToolProcess::isRunning() const noexcept     { return run != nullptr && ! run->ended; }

bool ToolProcess::hasFailedToRun() const noexcept
{
    if (failedToStart())
        return true;

   #if JUCE_WINDOWS
    const auto code = getExitCode();

    if (run != nullptr && run->ended && (code == 0xc0000135u || code == 0xc000007bu))
        return true;
   #endif

    return false;
}

juce::uint32 ToolProcess::getExitCode() const noexcept
{
    return run != nullptr && run->ended ? run->exitCode : 0;
}

bool ToolProcess::wasEndedBySignal() const noexcept
{
    return run != nullptr && run->ended && run->endedBySignal;
}

juce::uint32 ToolProcess::getMillisecondsSinceStart() const noexcept
{
    return run != nullptr ? juce::Time::getMillisecondCounter() - run->startTime : 0;
}

void ToolProcess::kill()
{
    if (! isRunning())
        return;

    run->child->kill();
}

void ToolProcess::clear()
{
    if (isRunning())
        return;

    run.reset();
    started = false;
}

void ToolProcess::waitForEnd (int timeoutMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    while (isRunning() && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (2);
}
}
