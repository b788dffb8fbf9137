#pragma once

#include <juce_core/juce_core.h>

#include "checks/FirmwareImageCheck.h"
#include "checks/FirmwareNearMiss.h"
#include "checks/FlashVerdict.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** The update's seven states, in the order an update goes through them. */
    enum class UpdateState
    {
        waitingForConnection,   // for the device's port, or a device already in bootloader mode
        enteringBootloader,     // the request has gone out; the probes look for the bootloader
        bootloaderReady,        // seen there: a click on UPDATE writes the firmware
        updating,               // the tool writes
        updateSucceeded,        // the write's outcome, for one tick
        updateFailed,
        finished                // the outcome's text is due, then shown
    };

    /** What the probes have found. */
    struct ProbeFindings
    {
        bool bootloaderSeen = false;    // the device answered in bootloader mode; it stays so
        bool cannotBeOpened = false;    // the last answer: there, but the tool may not open it
        bool severalDrums = false;      // the last answer: more than one ZEM Drum in bootloader mode
    };

    /** What keeps the update from going on, in the order of the lines that name it. */
    struct UpdateBlockers
    {
        bool toolCannotStart = false;   // the last start of the tool failed (a probe's or the write's)
        bool noScratchFolder = false;   // no temporary folder can be made for the tool to run in
        FirmwareImageFault image = FirmwareImageFault::none;
        bool portBusy = false;          // the device's MIDI port will not open (before the request)
        bool insideZip = false;         // started from inside a zip: said in the tool's line
        bool programPathNotUtf8 = false;    // the program's path is not UTF-8: said in the tool's line
        juce::String imageNearMiss;     // the image missing: a file beside it that is plainly it, renamed
        juce::String imageNewerCopy;    // the image there: such a file, newer than it (named, no blocker)
        juce::String imageDownloading;  // a download of it still under way beside it (a blocker only with no image)

        /** Returns true if nothing keeps the update from going on. */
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

    /** Why the last click wrote nothing, though nothing blocked it: under the click line, which
        stays, so that the click can be tried again. */
    enum class WriteFault
    {
        none,
        noImageCopy,            // the image could not be copied for the write
        noMark                  // the mark of a running write could not be taken
    };

    /** Everything the status text is made of. */
    struct UpdateView
    {
        UpdateState state = UpdateState::waitingForConnection;  // the state the tick started in
        bool requestSent = false;
        ProbeFindings findings;
        UpdateBlockers blockers;
        bool clickLine = false;         // in bootloaderReady: the click line, not the blockers' lines
        UpdateOutcome outcome;
        bool resultShown = false;       // the outcome's delay has passed
        bool closingAfterWrite = false; // a quit request waits for the write's end
        bool earlierWriteRuns = false;  // an earlier copy's write still runs: nothing has begun
        bool awaitingHold = false;      // clicked: the write waits for the session hold's answer
        WriteFault writeFault = WriteFault::none;
    };
}
