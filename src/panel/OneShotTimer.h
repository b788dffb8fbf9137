#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <utility>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        Calls a function once, after a delay, on the message thread: a member of whatever the
        function works on, so that it is stopped when that goes and the function with it.
        (juce::Timer::callAfterDelay frees its function only when it fires: one still due when
        the program ends is never freed.)
    */
    class OneShotTimer : private juce::Timer
    {
    public:
        OneShotTimer() = default;

        /** Replaces a call that is still due. */
        void callAfterDelay (int milliseconds, std::function<void()> functionToCall)
        {
            function = std::move (functionToCall);
            startTimer (milliseconds);
        }

    private:
        void timerCallback() override
        {
            stopTimer();

            if (auto due = std::exchange (function, nullptr))
                due();
        }

        std::function<void()> function;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OneShotTimer)
    };
}
