#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "look/CustomLF.h"
#include "panel/DeviceSelection.h"
#include "tool/DfuUtilityRunner.h"
#include "panel/DownloadProgressBar.h"
#include "update/FirmwareUpdate.h"
#include "panel/OneShotTimer.h"
#include "system/SessionHold.h"
#include "panel/WarningBox.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        The window's content: title, instructions, device selector, UPDATE button and the framed
        status text. It shows the update (FirmwareUpdate) and carries out what the update asks,
        through the device's MIDI port (DeviceSelection), the tool (DfuUtilityRunner) and timers.

        Two timers drive the update: the step timer every 40 ms and the probe timer every second,
        whose ticks also start the probes for the bootloader. Everything here runs on the message
        thread; the dfu-util runs are read on threads of their own (ToolProcess), so no tick ever
        waits for the tool.
    */
    class MainComponent : public juce::Component,
                          public juce::Button::Listener,
                          public juce::MultiTimer,
                          private FirmwareUpdate::Outside
    {
    public:
        /** Uses the system's MIDI outputs and the native message box. */
        MainComponent();

        /** Uses the given MIDI outputs and warning box instead, and dfu-util and the image in the
            given folder (for tests). */
        MainComponent (std::unique_ptr<MidiOutputs> outputs, std::unique_ptr<WarningBox> box,
                       juce::File programFolder = DfuUtilityRunner::findProgramFolder());

        ~MainComponent() override;

        void paint (juce::Graphics&) override;
        void resized() override;
        void buttonClicked (juce::Button*) override;
        void timerCallback (int timerID) override;

        /** Asked before the window closes: while the firmware is being written, the user is asked
            whether to stop the update (the default answer keeps it going). The answer "stop" is
            the one way the program ends a write: the run is ended here. True if the window may
            close now.
        */
        bool mayClose();

        /** Asked when the system or a signal asks the program to end (a log-off, a shut-down,
            Ctrl+C, SIGTERM). Outside a write: true, the program may end now. During a write:
            false; the write goes on, the status says that the program will close when it is
            done, and onQuitAllowed is called once its outcome has been shown.
        */
        bool quitRequested();

        /** Called on the message thread when a quit request refused during a write may now be
            carried out.
        */
        std::function<void()> onQuitAllowed;

        enum TimerId
        {
            stepTimerId  = 0,   // steps the update
            probeTimerId = 1    // steps it as well, and starts the probes
        };

        static constexpr int stepIntervalMilliseconds = 40;
        static constexpr int probeIntervalMilliseconds = 1000;

    private:
        friend struct MainComponentInspector;

        /** Shows what the update shows: the status text, UPDATE, the selector, the bar. */
        void render();

        // FirmwareUpdate::Outside
        bool portSelected() const override                  { return device.isSelected(); }
        bool portOpen() const override                      { return device.isOpen(); }
        void reopenPort() override                          { device.reopen(); }
        void sendRequest() override                         { device.sendRequest(); }
        bool toolAndImageKnown() const override;
        void warnWrongPaths() override;
        FirmwareImageFault checkImage() override            { return runner.checkImage(); }
        bool prepareScratchFolder() override                { return runner.prepareScratchFolder(); }
        bool startedFromInsideZip() const override          { return runner.isInsideZip(); }
        bool startProbe() override                          { return runner.startProbe(); }
        std::optional<ProbeAnswer> probeAnswer() override   { return runner.probeAnswer(); }
        void endProbe() override                            { runner.endProbe(); }
        bool probeHasEnded() const override                 { return runner.probeHasEnded(); }
        bool startWrite() override                          { return runner.startWrite(); }
        WriteRun writeRun() const override                  { return runner.writeRun(); }
        void forgetWrite() override                         { runner.forgetWrite(); }
        void holdSession (bool hold) override;
        void scheduleResult (int milliseconds) override;
        void allowQuit (int milliseconds) override;

        // The platform behind the panel; declared first so that it outlives everything below.
        std::unique_ptr<WarningBox> warningBox;
        DfuUtilityRunner runner;

        // Made once from the embedded data, for the labels and the look alike.
        const juce::Typeface::Ptr robotoMediumTypeface;

        juce::ComboBox deviceSelector;
        juce::Label selectDeviceLabel;
        juce::Label instructionsLabel;
        juce::Label titleLabel;
        juce::Label statusLabel;
        juce::TextButton updateButton;
        juce::Rectangle<int> statusArea;
        CustomLF lookAndFeel;
        DownloadProgressBar progressBar;
        bool closeQuestionShown = false;

        DeviceSelection device;
        FirmwareUpdate update { *this };
        std::unique_ptr<SessionHold> sessionHold;   // held while the tool writes

        // The update's result, shown a little after its end, and a quit that waited for it;
        // declared last, so stopped first.
        OneShotTimer resultTimer;
        OneShotTimer quitTimer;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
    };
}
