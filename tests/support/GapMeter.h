#pragma once

#include <juce_events/juce_events.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** A message-thread timer of the test's own: it notes the longest wait between two of its
        calls, so it sees every stall of the message thread while it runs.
    */
    struct GapMeter : public juce::Timer
    {
        void timerCallback() override
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();

            if (last > 0)
                longest = juce::jmax (longest, now - last);

            last = now;
        }

        double last = 0, longest = 0;
    };
}
