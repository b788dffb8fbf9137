#pragma once

#include "update/UpdateView.h"
#include "update/World.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        One firmware update, from the first probe to its last text: the seven states, what the
        probes have found, what blocks the update, and how it ended.

        It has no window, no tool and no MIDI. Each event (start(), tick(), click(),
        stopRequested(), quitRequested(), resultDue()) comes with the world as the panel has
        just read it (World); the update decides, and gives its orders through Commands. After
        each event it keeps the status's view and what UPDATE, the selector and the progress bar
        should show, as functions of its state and the last World; the panel renders them.

        Message thread only: a juce_core room has no message manager to ask, so every event
        asserts that it comes on the thread that made the update.
    */
    class FirmwareUpdate
    {
    public:
        /** What the update asks to have done. Five of them do their work at once and return
            its result: checkImage(), findImageNeighbours(), prepareScratchFolder(), startProbe()
            and startWrite().
        */
        class Commands
        {
        public:
            virtual ~Commands() = default;

            /** What making the write's copy of the image came to. */
            struct ImageCopy
            {
                FirmwareImageFault fault = FirmwareImageFault::none;    // what the bytes read are
                bool copied = false;        // a sound image, copied where the write reads it
            };

            /** What the start of the write came to. */
            enum class WriteStart
            {
                started,
                toolCannotStart,
                markHeld,           // another copy's write holds the mark of a running write
                noMark              // the mark of a running write cannot be taken: nothing started
            };

            /** Opens the device's MIDI port again (another program may have let it go). */
            virtual void reopenPort() = 0;

            /** Sends the bootloader request through the open port. */
            virtual void sendBootloaderRequest() = 0;

            /** Tells the user that the tool's or the image's path is not known. */
            virtual void warnOfWrongPaths() = 0;

            /** Checks the firmware image beside the program, and returns what is wrong with it. */
            virtual FirmwareImageFault checkImage() = 0;

            /** After a check that found the image missing: returns the name of a file beside the
                program that is plainly it under another name, to be named in its place; else empty. */
            virtual FirmwareNeighbours findImageNeighbours() = 0;

            /** Makes the tool's scratch folder ready; returns false if none can be made. */
            virtual bool prepareScratchFolder() = 0;

            /** Starts a probe for the device in bootloader mode; returns false if the tool could
                not be started. */
            virtual bool startProbe() = 0;

            /** Ends the probe with whatever it started, and clears the scratch folder. */
            virtual void endProbe() = 0;

            /** At the click: reads the image once, checks those bytes and copies them for the
                write, so that the write is given exactly the bytes checked. */
            virtual ImageCopy copyImageForWrite() = 0;

            /** Starts the write of the image's copy, never without the mark of a running write. */
            virtual WriteStart startWrite() = 0;

            /** Ends the write: the user's stop, the one way a write is ended. */
            virtual void stopWrite() = 0;

            /** Forgets a write the tool refused, as if none had started. */
            virtual void forgetWrite() = 0;

            /** Asks the system to hold off sleep and the session's end, for the write, before
                startWrite(), which hands the hold on to the tool. Returns true if the system has
                answered already; else the write waits for World::sessionHoldSettled. */
            virtual bool startSessionHold() = 0;

            /** Lets the system sleep and end the session again. */
            virtual void endSessionHold() = 0;

            /** Calls resultDue() after this many milliseconds. */
            virtual void showResultAfter (int milliseconds) = 0;

            /** Lets the program end after this many milliseconds (a quit request that waited). */
            virtual void quitAfter (int milliseconds) = 0;
        };

        /** The two timers' ticks. */
        enum class Tick
        {
            step,               // every 40 ms
            probe               // once a second: also starts the probes and rechecks what blocks the update
        };

        static constexpr int probeLimit = 60;
        static constexpr int successDelayMilliseconds = 10000;
        static constexpr int failureDelayMilliseconds = 5000;
        static constexpr int quitAfterResultMilliseconds = 3000;   // the final text stays that long before a waiting quit

        /** Gives its orders through these commands, which must outlive it. */
        explicit FirmwareUpdate (Commands&);

        //==============================================================================
        /** Call once the program has started: checks the image and starts the first probe. */
        void start (const World&);

        /** Call at each tick of the panel's timers. */
        void tick (Tick, const World&);

        /** Call at a click on UPDATE: starts the write if one may start now, or once the
            session hold has its answer. */
        void click (const World&);

        /** Call once the outcome's delay (Commands::showResultAfter) has passed: the outcome's
            text is shown. */
        void resultDue();

        /** Call when the user has answered "stop" to the question asked while the firmware is
            written: during a write, the update gives Commands::stopWrite. */
        void stopRequested();

        /** A request to end the program (a log-off, Ctrl+C). Returns true if it may end now.
            During a write it returns false: the write goes on, and Commands::quitAfter follows
            once the outcome has been shown.
        */
        bool quitRequested (const World&);

        /** Takes the running probe's answer, if the world has one, as a tick does, but without
            moving on. Returns true if one was taken; one that could not run is no answer.
            For the panel's tests, which wait for a probe's answer with no tick.
        */
        bool takeProbeAnswer (const World&);

        //==============================================================================
        /** Returns what the status text shows, as the last event left it. */
        const UpdateView& getView() const noexcept              { return view; }

        /** Returns true if a click on UPDATE now starts a write. */
        bool updateCanStart() const;

        /** Returns true from the write's start until its outcome is shown (UPDATE's orange caption). */
        bool isUpdateUnderway() const;

        /** Returns true while the device selector may be used. */
        bool isSelectorEnabled() const noexcept                 { return selectorEnabled; }

        /** Returns true while the progress bar shows. */
        bool isProgressVisible() const noexcept                 { return progressVisible; }

        /** Returns the progress bar's percentage. */
        int getProgressPercent() const noexcept                 { return percent; }

        /** Returns true while the update still needs the device's MIDI port: until the request
            has gone out or the device has been seen in bootloader mode. The panel reads the
            port list meanwhile. */
        bool needsThePort() const noexcept                      { return ! requestSent && ! findings.bootloaderSeen; }

        /** Returns true while the write runs. */
        bool isWriting() const;

        /** Returns true from the write's start on, also after its end; false for a start the
            system's loader refused. */
        bool writeStarted() const;

        /** Returns the state the update is in. */
        UpdateState getState() const noexcept                   { return state; }

        /** Returns how many probe answers have counted toward probeLimit. */
        int getProbeCount() const noexcept                      { return probeCount; }

        /** Returns true while the write of an earlier copy of the program still runs, so that the
            update has not begun. */
        bool isWaitingForEarlierWrite() const noexcept          { return waitingForEarlierWrite; }

        /** Returns true from the click until the write starts, while the session hold waits for
            the system's answer. */
        bool isAwaitingHold() const noexcept                    { return awaitingHold; }

        /** Returns true while a probe runs whose answer has not been taken. */
        bool isProbeAnswerPending() const noexcept              { return probeAnswerPending; }

        /** Returns how the update ended (UpdateOutcome::Kind::none before its end). */
        const UpdateOutcome& getOutcome() const noexcept        { return outcome; }

        /** Returns true once the user's stop has ended the write. */
        bool wasStopped() const noexcept                        { return stopped; }

        /** Returns what the probes have found. */
        const ProbeFindings& getFindings() const noexcept       { return findings; }

        /** Returns what blocks the update, as last checked (the port's line aside: see getView()). */
        const UpdateBlockers& getBlockers() const noexcept      { return blockers; }

    private:
        void begin();
        void enter (UpdateState);
        void advance (Tick);
        bool isOwnThread() const;
        void takeWorld (const World&);
        void recheckBeforeTheClick();
        bool recheckImage();
        void readImage();
        void noteImage (FirmwareImageFault);
        bool prepareScratchFolder();
        void probe();
        bool takeAnswer();
        bool requestIsDue() const;
        bool isBeforeTheWrite() const;
        UpdateBlockers currentBlockers() const;
        bool portIsBusy() const;
        void endUpdate (UpdateOutcome);
        void startTheWrite();
        void writeCouldNotStart();
        void writeRefusedForSeveralDrums();
        UpdateView currentView (UpdateState shownState) const;

        Commands& commands;
        const juce::Thread::ThreadID ownThread = juce::Thread::getCurrentThreadId();

        // The last world an event brought, as the update's own commands have changed it since
        // (a probe or a write it has started runs).
        World world;

        UpdateState state = UpdateState::waitingForConnection;
        bool requestSent = false;
        ProbeFindings findings;
        UpdateBlockers blockers;            // the port's line is worked out as it is shown (currentBlockers)
        UpdateOutcome outcome;
        bool resultShown = false;
        bool closingAfterWrite = false;
        bool waitingForEarlierWrite = false;    // an earlier copy's write still runs: nothing begins
        bool stopped = false;               // the user's stop ended the write
        bool awaitingHold = false;          // clicked: the write waits for the session hold's answer
        WriteFault writeFault = WriteFault::none;   // why the last click wrote nothing

        // The probes: how many answers have counted, and the one still to come.
        int probeCount = 0;
        bool probeTried = false;            // a probe was tried: its answer comes before the request
        bool probeAnswerPending = false;

        bool writeGoing = false;            // a write has started (and was not refused): one per start
        bool selectorEnabled = true;
        bool progressVisible = false;
        int percent = 0;
        UpdateView view;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirmwareUpdate)
    };
}
