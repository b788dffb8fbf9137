#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "shell/QueuedXEvents.h"
#include "system/QuitSignals.h"

#if JUCE_WINDOWS
 #include "shell/WineRepaintFlush.h"
#endif

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    class MainComponent;

    /** The program: one copy at a time, one window, the command line ignored. */
    class ZEMDrumFirmwareUpdaterApplication : public juce::JUCEApplication
    {
    public:
        ZEMDrumFirmwareUpdaterApplication();
        ~ZEMDrumFirmwareUpdaterApplication() override;

        const juce::String getApplicationName() override;
        const juce::String getApplicationVersion() override;
        bool moreThanOneInstanceAllowed() override;
        void initialise (const juce::String& commandLine) override;
        void shutdown() override;
        void anotherInstanceStarted (const juce::String& commandLine) override;
        /** A log-off, a shut-down or a quit signal: at once, but never during a write, which
            goes on to its end; the program ends once its outcome has been shown. Its exit code
            then tells the outcome: 0 after a success (or with no write), 1 after a write that
            failed or was stopped.
        */
        void systemRequestedQuit() override;

        /** The one window: native title bar, minimise and close only, not resizable, the panel inside. */
        class MainWindow : public juce::DocumentWindow
        {
        public:
            explicit MainWindow (const juce::String& name);

            /** The same window around other content (the Wine test harness uses it). */
            MainWindow (const juce::String& name, std::unique_ptr<juce::Component> content);

            void closeButtonPressed() override;

            /** Ends the program on a quit request, the exit code telling how the write went. */
            static void quitAfterRequest (const MainComponent& panel);

        private:
           #if JUCE_WINDOWS
            WineRepaintFlush repaintFlush { *this };
           #else
            QueuedXEvents queuedXEvents;
           #endif

            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
        };

    private:
        std::unique_ptr<MainWindow> mainWindow;
        std::unique_ptr<QuitSignals> quitSignals;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZEMDrumFirmwareUpdaterApplication)
    };
}
