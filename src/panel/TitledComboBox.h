#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** A combo box that assistive technology names by its title (setTitle(), the caption beside
        it), its chosen item being its value; JUCE's own names it by the chosen item, which is
        nothing before a choice. */
    class TitledComboBox : public juce::ComboBox
    {
    public:
        TitledComboBox() = default;

        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TitledComboBox)
    };
}
