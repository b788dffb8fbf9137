#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** The one window: native title bar, minimise and close only, not resizable, the panel inside. */
    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name);

        void closeButtonPressed() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };
}
