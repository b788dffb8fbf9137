#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        Under Wine, paints a window's pending repaints every 40 ms; elsewhere it does nothing.

        JUCE 7.0.5 paints a Windows window when the display reports a vertical blank, and Wine 8's
        DXGI never reports one: without this the window is drawn once and then never changes.
    */
    class WineRepaintFlush : private juce::Timer
    {
    public:
        explicit WineRepaintFlush (juce::Component& windowToFlush);
        ~WineRepaintFlush() override;

        static bool isRunningUnderWine();

    private:
        void timerCallback() override;

        juce::Component& window;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WineRepaintFlush)
    };
}
