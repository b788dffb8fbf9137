#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** How far the firmware has been written: an orange strip on light grey with its percentage.
        To assistive technology a progress bar, its value the percentage (0 to 100). */
    class DownloadProgressBar : public juce::Component
    {
    public:
        DownloadProgressBar() = default;

        /** Sets the percentage shown; repaints only when it changes. */
        void setPercent (int newPercent);

        /** Returns the percentage shown. */
        int getPercent() const noexcept { return percent; }

        /** Sets the font of the percentage's text. */
        void setFont (const juce::Font& newFont) { font = newFont; }

        void paint (juce::Graphics&) override;

        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    private:
        int percent = 0;
        juce::Font font;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadProgressBar)
    };
}
