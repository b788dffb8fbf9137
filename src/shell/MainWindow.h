#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_WINDOWS
 #include "shell/WineRepaintFlush.h"
#endif

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** The one window: native title bar, minimise and close only, not resizable, the panel inside. */
    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name);

        /** The same window around other content (the Wine test harness uses it). */
        MainWindow (const juce::String& name, std::unique_ptr<juce::Component> content);

        void closeButtonPressed() override;

    private:
       #if JUCE_WINDOWS
        WineRepaintFlush repaintFlush { *this };
       #endif

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };
}
