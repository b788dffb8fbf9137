#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "look/CustomLF.h"
#include "panel/DownloadProgressBar.h"
#include "checks/FirmwareImageCheck.h"
#include "panel/MidiOutputs.h"
#include "panel/OneShotTimer.h"
#include "tool/ScratchFolder.h"
#include "tool/ToolProcess.h"
#include "panel/WarningBox.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        The window's content: title, instructions, device selector, UPDATE button and the framed
        status text, together with the whole state of one firmware update.

        Two timers drive the update: the step timer every 40 ms and the probe timer every second,
        whose ticks also start the probes for the bootloader. Everything here runs on the message
        thread; the dfu-util runs are read on threads of their own (ToolProcess), so no tick ever
        waits for the tool.
    */
    class MainComponent : public juce::Component,
                          public juce::Button::Listener,
                          public juce::MultiTimer
    {
    public:
        /** Uses the system's MIDI outputs and the native message box. */
        MainComponent();

        /** Uses the given MIDI outputs and warning box instead (for tests). */
        MainComponent (std::unique_ptr<MidiOutputs> outputs, std::unique_ptr<WarningBox> box);

        ~MainComponent() override;

        void paint (juce::Graphics&) override;
        void resized() override;
        void buttonClicked (juce::Button*) override;
        void timerCallback (int timerID) override;

        /** Asked before the window closes: while the firmware is being written, the user is asked
            whether to stop the update (the default answer keeps it going). True if the window may
            close now.
        */
        bool mayClose();

        /** The workflow's states, as stored in `state`. */
        enum UpdateState : juce::int32
        {
            waitingForConnection = 0,
            enteringBootloader,
            bootloaderReady,
            updating,
            updateSucceeded,
            updateFailed,
            finished
        };

        enum TimerId
        {
            stepTimerId  = 0,   // steps the update
            probeTimerId = 1    // steps it as well, and starts the probes
        };

        static constexpr int stepIntervalMilliseconds = 40;
        static constexpr int probeIntervalMilliseconds = 1000;
        static constexpr int probeLimit = 60;
        static constexpr int probeTimeoutMilliseconds = 5000;
        static constexpr int successDelayMilliseconds = 10000;
        static constexpr int failureDelayMilliseconds = 5000;

    private:
        friend struct MainComponentInspector;

        // device selection and the bootloader request
        void refreshDeviceList();
        void deviceSelectionChanged();
        void reopenSelectedDevice();
        void sendBootloaderRequest();
        static juce::MidiMessage createBootloaderMessage();

        // dfu-util
        void locateTools();
        void probeBootloader();
        bool takeProbeAnswer();
        void startFlashing();
        juce::StringArray createProbeArguments() const;
        juce::StringArray createFlashingArguments() const;

        // the update's steps
        void stepStateMachine (int timerID);
        void enterBootloaderReady();
        juce::String stepsBeforeBootloader() const;
        juce::String probeFindings() const;
        juce::String failureText() const;
        void scheduleUpdateResult (bool succeeded);
        void showUpdateResult (bool succeeded);

        // what keeps the update from going on: the image, the tool, the port
        void recheckBeforeTheClick();
        void checkFirmwareImage();
        bool requestMayGoOut();
        bool portIsBusy() const;
        bool flashingRunGoing() const;
        bool probeHasEnded() const;
        bool flashingCanStart() const;
        bool prepareScratchFolder();
        void takeFailedFlashingStart();
        juce::String faultLines() const;

        // The platform behind the panel; declared first so that it outlives everything below.
        std::unique_ptr<MidiOutputs> midiOutputs;
        std::unique_ptr<WarningBox> warningBox;
        ScratchFolder toolWorkingFolder;

        // Made once from the embedded data, for the labels and the look alike.
        const juce::Typeface::Ptr robotoMediumTypeface;

        juce::ComboBox deviceSelector;
        juce::Label selectDeviceLabel;
        juce::Label instructionsLabel;
        juce::Label titleLabel;
        juce::Label statusLabel;
        std::unique_ptr<MidiOutputPort> midiOutput;
        juce::TextButton updateButton;
        juce::String statusText;
        juce::StringArray deviceNames;
        juce::MidiMessage bootloaderMessage;
        ToolProcess flashProcess;
        std::unique_ptr<ToolProcess> probeProcess;
        UpdateState state = waitingForConnection;
        juce::File dfuUtilFile;
        juce::File firmwareFile;
        int selectedDeviceIndex = -1;
        bool deviceScanEnabled = true;
        juce::Rectangle<int> statusArea;
        CustomLF lookAndFeel;
        bool bootloaderDetected = false;
        int probeCount = 0;

        // The probe whose answer is still to come, and what the last answer said besides.
        bool probeAnswerPending = false;
        bool deviceCannotBeOpened = false;
        bool severalDrumsFound = false;
        bool closeQuestionShown = false;

        // The last checks of the image and of the tool's start, and why the write failed.
        FirmwareImageFault imageFault = FirmwareImageFault::none;
        bool toolCannotStart = false;
        bool scratchFolderMissing = false;

        // Taken once at the start of each tick, so that the status and UPDATE agree within it.
        bool probeEnded = true;
        FlashVerdict::Cause flashFailureCause = FlashVerdict::Cause::unknown;

        DownloadProgressBar progressBar;

        // The update's result, shown a little after its end; declared last, so stopped first.
        OneShotTimer resultTimer;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
    };
}
