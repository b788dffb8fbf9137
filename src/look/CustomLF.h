#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        The program's look: flat light grey buttons and selector with a near-black rounded
        outline, a small filled arrow on the selector, and Roboto Medium in popup menus.
        The colours themselves are set by the panel that uses it. A component that has the
        keyboard focus and asks for a focus outline gets an orange ring around it; its own
        drawing stays as it is.
    */
    class CustomLF : public juce::LookAndFeel_V4
    {
    public:
        /** Makes its own Roboto Medium typeface from the embedded data. */
        CustomLF();

        /** Uses the given Roboto Medium typeface, shared with whoever made it. */
        explicit CustomLF (juce::Typeface::Ptr robotoMedium);

        ~CustomLF() override;

        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        juce::Font getPopupMenuFont() override;

        void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                           int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;

        std::unique_ptr<juce::FocusOutline> createFocusOutlineForComponent (juce::Component&) override;

    private:
        juce::Font menuFont;
        float menuFontSize = 12.0f;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLF)
    };
}
