#pragma once

#include "checks/ProbeVerdict.h"
#include "update/UpdateView.h"

#include <optional>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** What a probe's run has told, once it has told it. */
    struct ProbeAnswer
    {
        bool couldNotRun = false;       // the system's loader ended it before it ran (Windows): no answer, no count
        ProbeVerdict verdict = ProbeVerdict::nothing;   // ended, or ran too long, without more: nothing
    };

    /** How the write goes, as the panel sees its run. */
    struct WriteRun
    {
        bool running = false;
        bool couldNotRun = false;       // the system's loader ended it before it ran (Windows)
        int percent = -1;               // the tool's last percentage, -1 before the first
        FlashVerdict verdict;           // once it has ended
    };

    /**
        One firmware update, from the first probe to its last text: the seven states, what the
        probes have found, what holds the update, and how it ended. No window, no tool, no MIDI:
        the panel feeds it the ticks of its timers, the click, the result's delay and a quit
        request, and carries out what it asks through Outside. It keeps the status's view and
        what UPDATE, the selector and the progress bar should show; the panel renders them.

        Message thread only.
    */
    class FirmwareUpdate
    {
    public:
        /** What the update does through the panel, and the little it asks of it. */
        class Outside
        {
        public:
            virtual ~Outside() = default;

            // The device's MIDI port: the panel follows the list while followsThePortList().
            virtual bool portSelected() const = 0;      // the device's port is in the list
            virtual bool portOpen() const = 0;
            virtual void reopenPort() = 0;
            virtual void sendRequest() = 0;             // through the open port

            // What every run of the tool needs.
            virtual bool toolAndImageKnown() const = 0; // both paths are known
            virtual void warnWrongPaths() = 0;          // a click that finds them unknown
            virtual FirmwareImageFault checkImage() = 0;
            virtual bool prepareScratchFolder() = 0;
            virtual bool startedFromInsideZip() const   { return false; }   // Explorer's copy out of a zip

            // The probes: one at a time.
            virtual bool startProbe() = 0;              // false if the tool could not be started
            virtual std::optional<ProbeAnswer> probeAnswer() = 0;   // the running probe's, once it has one
            virtual void endProbe() = 0;                // ends it, and clears the scratch folder
            virtual bool probeHasEnded() const = 0;     // reaped and read to its end

            // The write, and what holds sleep and the session's end off meanwhile.
            virtual bool startWrite() = 0;              // false if the tool could not be started
            virtual WriteRun writeRun() const = 0;
            virtual void forgetWrite() = 0;             // a refused write, as if none had started
            virtual void holdSession (bool hold) = 0;

            // Timers: resultDue() that much later; the quit request carried out that much later.
            virtual void scheduleResult (int milliseconds) = 0;
            virtual void allowQuit (int milliseconds) = 0;
        };

        enum class Tick
        {
            step,               // every 40 ms
            probe               // once a second: also starts the probes and rechecks the holds
        };

        static constexpr int probeLimit = 60;
        static constexpr int probeTimeoutMilliseconds = 5000;
        static constexpr int successDelayMilliseconds = 10000;
        static constexpr int failureDelayMilliseconds = 5000;
        static constexpr int quitAfterResultMilliseconds = 3000;   // the final text stays that long before a waiting quit

        explicit FirmwareUpdate (Outside&);

        // Events in
        void start();                       // the start-up checks and the first probe
        void tick (Tick);
        void click();                       // on UPDATE
        void resultDue();                   // the outcome's delay has passed

        /** A request to end the program (a log-off, Ctrl+C): true if it may end now; during a
            write false, and Outside::allowQuit follows once the outcome has been shown. */
        bool quitRequested();

        /** A probe's answer: taken if the running probe has one (the ticks ask for it where the
            state wants it). True if one was taken; one that could not run is no answer. */
        bool takeProbeAnswer();

        /** The user answered "stop" to the close question: the write is being ended. */
        void writeStopped()                 { stopped = true; }

        // What the panel shows and asks
        const UpdateView& shownView() const noexcept        { return view; }
        bool updateCanStart() const;        // UPDATE on: a click now starts a write
        bool updateShownAsGoing() const;    // UPDATE's orange caption: from the write's start to its result
        bool selectorEnabled() const noexcept               { return selectorOn; }
        bool progressVisible() const noexcept               { return progressShown; }
        int progressPercent() const noexcept                { return percent; }
        bool followsThePortList() const noexcept            { return ! requestSent && ! findings.bootloaderSeen; }
        bool isWriting() const;
        bool wasStopped() const noexcept                    { return stopped; }

        UpdateState getState() const noexcept               { return state; }
        int getProbeCount() const noexcept                  { return probeCount; }
        bool isProbeAnswerPending() const noexcept          { return probeAnswerPending; }
        const ProbeFindings& getFindings() const noexcept   { return findings; }
        const UpdateHold& getHold() const noexcept          { return hold; }
        bool writeStarted() const;          // from the write's start on, also after its end

    private:
        void enter (UpdateState);
        void step (Tick);
        void recheckBeforeTheClick();
        bool recheckImage();
        bool prepareScratchFolder();
        void probe();
        bool requestIsDue() const;
        bool isBeforeTheWrite() const;
        UpdateHold currentHold() const;
        bool portIsBusy() const;
        void endUpdate (UpdateOutcome);
        void takeFailedWriteStart();
        void takeSeveralDrumsAtTheWrite();
        UpdateView currentView (UpdateState shownState) const;

        Outside& outside;

        UpdateState state = UpdateState::waitingForConnection;
        bool requestSent = false;
        ProbeFindings findings;
        UpdateHold hold;                    // its port line is worked out as it is shown (currentHold)
        UpdateOutcome outcome;
        bool resultShown = false;
        bool closingAfterWrite = false;
        bool stopped = false;

        // The probes: how many answers have counted, the one still to come, and whether the
        // last one has ended, as the last tick found it (so that the status and UPDATE agree).
        int probeCount = 0;
        bool probeTried = false;            // a probe was tried: its answer comes before the request
        bool probeAnswerPending = false;
        bool probeEnded = true;

        bool writeGoing = false;            // a write has started (and was not refused): one per start
        bool selectorOn = true;
        bool progressShown = false;
        int percent = 0;
        UpdateView view;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirmwareUpdate)
    };
}
