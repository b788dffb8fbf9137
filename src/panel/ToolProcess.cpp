#include "ToolProcess.h"

#include <atomic>
#include <thread>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
// Shared by the owner and the reading thread, so that either may go first.
struct ToolProcess::Run
{
    juce::ChildProcess process;
    juce::String marker;
    int chunkSize = 1;

    bool startFailed = false;
    bool ended = false;                 // the process has ended (message thread only)
    juce::uint32 exitCode = 0;          // valid once ended
    juce::uint32 endTime = 0;           // when ended was seen

    std::atomic<bool> markerSeen { false };
    std::atomic<bool> outputEnded { false };
    juce::WaitableEvent outputArrived;

    void readAll()
    {
        // Keeps the last bytes of each read, so a marker split between two reads is still found.
        const auto markerBytes = marker.toStdString();
        std::string window;
        std::vector<char> buffer ((size_t) chunkSize);

        for (;;)
        {
            auto numRead = process.readProcessOutput (buffer.data(), chunkSize);

            if (numRead <= 0)
                break;

            if (! markerBytes.empty() && ! markerSeen)
            {
                window.append (buffer.data(), (size_t) numRead);

                if (window.find (markerBytes) != std::string::npos)
                    markerSeen = true;
                else if (window.size() >= markerBytes.size())
                    window.erase (0, window.size() - (markerBytes.size() - 1));
            }

            outputArrived.signal();
        }

        outputEnded = true;
        outputArrived.signal();
    }
};

ToolProcess::ToolProcess() = default;
ToolProcess::~ToolProcess() = default;

bool ToolProcess::start (const juce::StringArray& arguments, const juce::String& markerText, int readChunkSize)
{
    started = true;
    run = std::make_shared<Run>();
    run->marker = markerText;
    run->chunkSize = juce::jmax (1, readChunkSize);

    if (! run->process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        run->startFailed = true;
        run->ended = true;
        run->outputEnded = true;
        return false;
    }

    // The thread holds its own reference: it may outlive this object if the tool's pipe is
    // kept open by something the tool started.
    std::thread ([reader = run] { reader->readAll(); }).detach();
    return true;
}

bool ToolProcess::hasStarted() const noexcept         { return started; }
bool ToolProcess::failedToStart() const noexcept      { return run != nullptr && run->startFailed; }
juce::uint32 ToolProcess::getExitCode() const noexcept { return run != nullptr && run->ended ? run->exitCode : 0; }
bool ToolProcess::hasSeenMarker() const noexcept      { return run != nullptr && run->markerSeen; }

bool ToolProcess::isRunning()
{
    if (run == nullptr || run->startFailed)
        return false;

    if (! run->ended)
    {
        if (run->process.isRunning())
            return true;

        // Read the exit code at once: a second look at an ended process loses it.
        run->ended = true;
        run->exitCode = run->process.getExitCode();
        run->endTime = juce::Time::getMillisecondCounter();
    }

    // Give the reader a moment to take the last output, unless something else holds the pipe.
    constexpr juce::uint32 drainGraceMilliseconds = 2000;
    return ! run->outputEnded && juce::Time::getMillisecondCounter() - run->endTime < drainGraceMilliseconds;
}

bool ToolProcess::waitForMarker (int timeoutMilliseconds)
{
    if (run == nullptr)
        return false;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    while (! run->markerSeen && ! run->outputEnded)
    {
        const auto now = juce::Time::getMillisecondCounter();

        if (now >= deadline)
            break;

        run->outputArrived.wait ((double) juce::jmin<juce::uint32> (deadline - now, 50));
    }

    return run->markerSeen;
}

void ToolProcess::kill()
{
    if (run == nullptr || run->startFailed || run->ended)
        return;

    run->process.kill();

    // Reap it, so no finished process is left behind.
    for (int i = 0; i < 100 && isRunning(); ++i)
        juce::Thread::sleep (2);
}
}
