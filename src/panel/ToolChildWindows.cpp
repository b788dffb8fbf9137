#include "ToolChild.h"

#if JUCE_WINDOWS

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    // JUCE's process on Windows reports the exit code faithfully, a crash's exception code too.
    class WindowsToolChild : public ToolChild
    {
    public:
        WindowsToolChild() = default;

        ~WindowsToolChild() override
        {
            if (! ended)
                process.kill();
        }

        bool start (const juce::StringArray& arguments)
        {
            return process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
        }

        int read (char* buffer, int bufferSize) override
        {
            juce::ignoreUnused (bufferSize);

            // JUCE's read waits until it has all it asked for, so one byte at a time: the
            // output reaches the scan as it comes.
            for (;;)
            {
                if (process.readProcessOutput (buffer, 1) > 0)
                    return 1;

                if (ended)
                    return 0;

                if (! process.isRunning())
                {
                    // Once more, for whatever came just before the end.
                    exitCode = process.getExitCode();
                    ended = true;
                    continue;
                }

                juce::Thread::sleep (5);
            }
        }

        juce::uint32 getExitCode() const override   { return exitCode; }
        bool wasEndedBySignal() const override      { return false; }
        void kill() override                        { process.kill(); }

    private:
        juce::ChildProcess process;
        bool ended = false;
        juce::uint32 exitCode = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowsToolChild)
    };
}

std::unique_ptr<ToolChild> ToolChild::start (const juce::StringArray& arguments)
{
    auto child = std::make_unique<WindowsToolChild>();

    if (! child->start (arguments))
        return {};

    return child;
}
}

#endif
