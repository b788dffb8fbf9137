#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "look/CustomLF.h"
#include "panel/Announcer.h"
#include "panel/DeviceSelection.h"
#include "panel/DownloadProgressBar.h"
#include "panel/OneShotTimer.h"
#include "panel/StatusLog.h"
#include "panel/TitledComboBox.h"
#include "system/WarningBox.h"
#include "system/SessionHold.h"
#include "system/SupportLog.h"
#include "tool/DfuUtilityRunner.h"
#include "update/FirmwareUpdate.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        The window's content: title, instructions, device selector, UPDATE button and the framed
        status text. For each event (a tick of its timers, the click, the result's delay, a
        close or quit request) it reads the world once (World: the device's MIDI port, the
        tool's runs) and hands it to the update (FirmwareUpdate); it carries out the update's
        commands through the port (DeviceSelection), the tool (DfuUtilityRunner), the session
        hold and its timers, and then shows the update.

        Two timers drive the update: the step timer every 40 ms and the probe timer every second,
        whose ticks also start the probes for the bootloader. Everything here runs on the message
        thread; the dfu-util runs are read on threads of their own (ToolProcess), so no tick ever
        waits for the tool.

        The keyboard reaches everything: while the window is active the focus is on UPDATE once
        it is on, else on the selector; Tab and Shift+Tab go between them, Space and Return press
        UPDATE, and the focused one has an orange ring. Each new status line is said to the
        screen reader (the outcome at high priority) through the Announcer.
    */
    class MainComponent : public juce::Component,
                          public juce::Button::Listener,
                          public juce::MultiTimer,
                          private FirmwareUpdate::Commands
    {
    public:
        /** Uses the system's MIDI outputs and the native message box, and keeps its log in the
            user's log folder (SupportLog). */
        MainComponent();

        /** Uses the given MIDI outputs, warning box and announcer instead, dfu-util and the
            image in the given folder, and this log, or none (for tests). */
        MainComponent (std::unique_ptr<MidiOutputs> outputs, std::unique_ptr<WarningBox> box,
                       juce::File programFolder = DfuUtilityRunner::findProgramFolder(),
                       std::unique_ptr<SupportLog> log = {},
                       std::unique_ptr<Announcer> announcer = Announcer::createSystemAnnouncer());

        ~MainComponent() override;

        void paint (juce::Graphics&) override;
        void resized() override;
        void buttonClicked (juce::Button*) override;
        bool keyPressed (const juce::KeyPress&) override;
        void timerCallback (int timerID) override;

        /** Asked before the window closes: while the firmware is being written, the user is asked
            whether to stop the update. Only the stop button stops it (the default answer, and any
            other way of closing the question, keeps it going); that is the one way the program
            ends a write: the run is ended then, and onQuitAllowed is called. The question goes by
            itself when the write ends. True if the window may close now, false while the question
            is asked (its answer may come after this has returned).
        */
        bool mayClose();

        /** The close question and its two answers. */
        static constexpr const char* closeQuestionTitle = "Firmware update in progress";
        static constexpr const char* closeQuestionText = "The firmware is still being written. Stopping now can "
                                                         "leave your ZEM Drum without working firmware.";
        static constexpr const char* keepUpdatingAnswer = "Keep updating";
        static constexpr const char* stopUpdatingAnswer = "Stop and risk the drum";

        /** Whether the write was stopped (by the close question's stop button). */
        bool writeWasStopped() const                        { return update.wasStopped(); }

        /** Whether the write was stopped or has failed. */
        bool writeWentWrong() const;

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

        /** Reads what the update needs to know of the world now. */
        World readWorld() const;

        /** Shows what the update shows: the status text, UPDATE, the selector, the bar. */
        void render();

        /** Reads the port list, and notes the device's port in the log when it changes. */
        void refreshPorts();

        /** The update's outcome, in words for the log. */
        juce::String describeOutcome() const;

        /** Says the lines of the new status text that the old one did not have. */
        void announceNewLines (const juce::String& before, const juce::String& now);

        /** Puts the keyboard focus on UPDATE, or else the selector, when the window is active
            and neither has it. */
        void keepTheFocusOnAControl();

        /** The close question's answer: true for its stop button. */
        void closeQuestionAnswered (bool stop);

        // FirmwareUpdate::Commands
        void reopenPort() override                          { device.reopen(); }
        void sendBootloaderRequest() override               { device.sendRequest(); }
        void warnOfWrongPaths() override;
        FirmwareImageFault checkImage() override            { return runner.checkImage(); }
        FirmwareNeighbours findImageNeighbours() override   { return runner.findImageNeighbours(); }
        bool prepareScratchFolder() override                { return runner.prepareScratchFolder(); }
        bool startProbe() override                          { return runner.startProbe(); }
        void endProbe() override                            { runner.endProbe(); }
        ImageCopy copyImageForWrite() override;
        WriteStart startWrite() override;
        void stopWrite() override                           { runner.stopWrite(); }
        void forgetWrite() override                         { runner.forgetWrite(); }
        bool startSessionHold() override;
        void endSessionHold() override;
        void showResultAfter (int milliseconds) override;
        void quitAfter (int milliseconds) override;

        // The platform behind the panel; declared first so that it outlives everything below.
        std::unique_ptr<WarningBox> warningBox;
        std::unique_ptr<SupportLog> supportLog;     // may be none; outlives the runner's records
        DfuUtilityRunner runner;

        // Made once from the embedded data, for the labels and the look alike.
        const juce::Typeface::Ptr robotoMediumTypeface;

        TitledComboBox deviceSelector;
        juce::Label selectDeviceLabel;
        juce::Label instructionsLabel;
        juce::Label titleLabel;
        juce::Label statusLabel;
        juce::TextButton updateButton;
        juce::Rectangle<int> statusArea;
        CustomLF lookAndFeel;
        DownloadProgressBar progressBar;
        bool closeQuestionShown = false;
        StatusLog statusLog;
        std::optional<juce::String> portLogged;    // the device's port as last logged
        std::unique_ptr<Announcer> announcer;

        DeviceSelection device;
        FirmwareUpdate update { *this };
        std::unique_ptr<SessionHold> sessionHold;   // held while the tool writes
        juce::uint32 sessionHoldAskedAt = 0;        // when it was asked for (Time::getMillisecondCounter)
        const bool programPathNotUtf8 = DfuUtilityRunner::programPathIsNotUtf8();

        // The update's result, shown a little after its end, and a quit that waited for it;
        // declared last, so stopped first.
        OneShotTimer resultTimer;
        OneShotTimer quitTimer;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
    };
}
