#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "look/CustomLF.h"
#include "panel/DownloadProgressBar.h"
#include "checks/FirmwareImageCheck.h"
#include "panel/MidiOutputs.h"
#include "panel/OneShotTimer.h"
#include "panel/SessionHold.h"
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

        /** What the probes have found. */
        struct ProbeFindings
        {
            bool bootloaderSeen = false;    // the device answered in bootloader mode; it stays so
            bool cannotBeOpened = false;    // the last answer: there, but the tool may not open it
            bool severalDrums = false;      // the last answer: more than one ZEM Drum in bootloader mode
        };

        /** What keeps the update from going on, in the order of the lines that name it. */
        struct UpdateHold
        {
            bool toolCannotStart = false;   // the last start of the tool failed (a probe's or the write's)
            bool noScratchFolder = false;   // no temporary folder can be made for the tool to run in
            FirmwareImageFault image = FirmwareImageFault::none;
            bool portBusy = false;          // the device's MIDI port will not open (before the request)
            bool insideZip = false;         // started from inside a zip: said in the tool's line

            bool isClear() const noexcept
            {
                return ! toolCannotStart && ! noScratchFolder && image == FirmwareImageFault::none && ! portBusy;
            }
        };

        /** How the update ended. */
        struct UpdateOutcome
        {
            enum class Kind
            {
                none,                       // not yet
                success,
                failure,                    // the write failed, for `cause`
                noBootloader,               // the probes' limit, the device never seen
                noBootloaderCannotBeOpened  // ... the last probes saw it but could not open it
            };

            Kind kind = Kind::none;
            FlashVerdict::Cause cause = FlashVerdict::Cause::unknown;
        };

        /** Everything the status text is made of. */
        struct UpdateView
        {
            UpdateState state = waitingForConnection;   // the state the tick started in
            bool requestSent = false;
            ProbeFindings findings;
            UpdateHold hold;
            bool clickLine = false;         // in bootloaderReady: the click line, not the hold's lines
            UpdateOutcome outcome;
            bool resultShown = false;       // the outcome's delay has passed
            bool closingAfterWrite = false; // a quit request waits for the write's end
        };

        /** The status text: a log of the steps so far, and what holds the update or how it ended. */
        static juce::String statusTextFor (const UpdateView&);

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
        static constexpr int quitAfterResultMilliseconds = 3000;    // the final text stays that long before a waiting quit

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

        // the update's steps: the transitions, and their end
        void stepStateMachine (int timerID);
        bool requestIsDue() const;
        bool isBeforeTheFlashingRun() const;
        void endUpdate (UpdateOutcome);
        UpdateOutcome judgeFlashingRun() const;
        void scheduleUpdateResult();
        void showUpdateResult();
        UpdateView currentView (UpdateState shownState) const;

        // what keeps the update from going on: the image, the tool, its folder, the port
        void recheckBeforeTheClick();
        void checkFirmwareImage();
        bool recheckFirmwareImage();
        bool prepareScratchFolder();
        UpdateHold currentHold() const;
        bool portIsBusy() const;
        bool flashingRunStarted() const;
        bool probeHasEnded() const;
        bool flashingCanStart() const;
        void takeFailedFlashingStart();
        void takeSeveralDrumsAtTheWrite();
        bool isWriting() const;
        void allowWaitingQuit (int delayMilliseconds);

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
        juce::File dfuUtilFile;
        juce::File firmwareFile;
        int selectedDeviceIndex = -1;
        juce::Rectangle<int> statusArea;
        CustomLF lookAndFeel;
        bool closeQuestionShown = false;
        bool writeStopped = false;          // the user answered "stop": the run was ended
        bool closingAfterWrite = false;     // a quit request waits for the write's end
        std::unique_ptr<SessionHold> sessionHold;   // held while the tool writes

        // The update: its state, and what it has come to know.
        UpdateState state = waitingForConnection;
        bool requestSent = false;           // the device list is no longer followed then
        ProbeFindings findings;
        UpdateHold hold;                    // its port line is worked out as it is shown (currentHold)
        UpdateOutcome outcome;
        bool resultShown = false;

        // The probes: how many answers have counted, the one still to come, and whether the
        // last one has ended, as this tick found it (so that the status and UPDATE agree).
        int probeCount = 0;
        bool probeAnswerPending = false;
        bool probeEnded = true;

        DownloadProgressBar progressBar;

        // The update's result, shown a little after its end, and a quit that waited for it;
        // declared last, so stopped first.
        OneShotTimer resultTimer;
        OneShotTimer quitTimer;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
    };
}
