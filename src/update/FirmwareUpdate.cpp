#include "FirmwareUpdate.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
FirmwareUpdate::FirmwareUpdate (Outside& outsideToUse)
    : outside (outsideToUse)
{
}

void FirmwareUpdate::start()
{
    hold.insideZip = outside.startedFromInsideZip();
    hold.image = outside.checkImage();
    probe();
    view = currentView (state);
}

void FirmwareUpdate::tick (Tick kind)
{
    probeEnded = outside.probeHasEnded();

    if (kind == Tick::probe)
        recheckBeforeTheClick();

    // The text is the one of the state this tick started in, with what the tick has found: a
    // state's text shows from the tick after the one that entered it.
    const auto shownState = state;
    step (kind);
    view = currentView (shownState);
}

void FirmwareUpdate::enter (UpdateState newState)
{
    state = newState;

    switch (state)
    {
        case UpdateState::waitingForConnection:
            selectorOn = true;
            break;

        case UpdateState::bootloaderReady:
            // Nothing more to pick: the device is there, in bootloader mode.
            selectorOn = false;
            break;

        case UpdateState::updateSucceeded:
            percent = 100;
            break;

        case UpdateState::updateFailed:
            if (outcome.kind == UpdateOutcome::Kind::failure)
                percent = outside.writeRun().percent;
            break;

        case UpdateState::finished:
            outside.scheduleResult (outcome.kind == UpdateOutcome::Kind::success ? successDelayMilliseconds
                                                                                 : failureDelayMilliseconds);
            break;

        case UpdateState::enteringBootloader:
        case UpdateState::updating:
        default:
            break;
    }
}

void FirmwareUpdate::step (Tick kind)
{
    switch (state)
    {
        case UpdateState::waitingForConnection:
            takeProbeAnswer();

            if (findings.bootloaderSeen)
            {
                // Also with a port listed: a device already in bootloader mode needs no request.
                enter (UpdateState::bootloaderReady);
            }
            else if (requestIsDue() && recheckImage())
            {
                // Only through a port that is open: "MIDI connection established." means the
                // request went out.
                requestSent = true;
                enter (UpdateState::enteringBootloader);
                outside.sendRequest();
            }
            else if (kind == Tick::probe)
            {
                // No port, or one the request may not go through yet: a device whose update was
                // cut off is there as its bootloader alone, and a tool that would not start is
                // tried again.
                probe();
            }
            break;

        case UpdateState::enteringBootloader:
            // A probe counts once its answer has come: the limit means that many answers, and
            // one that sees the device goes on to bootloader mode at the next tick. An answer of
            // several drums in bootloader mode is no miss: it does not count.
            if (findings.bootloaderSeen)
                enter (UpdateState::bootloaderReady);
            else if (takeProbeAnswer() && ! findings.bootloaderSeen && ! findings.severalDrums && ++probeCount >= probeLimit)
                endUpdate ({ findings.cannotBeOpened ? UpdateOutcome::Kind::noBootloaderCannotBeOpened
                                                     : UpdateOutcome::Kind::noBootloader });
            else if (kind == Tick::probe && ! findings.bootloaderSeen)
                probe();
            break;

        case UpdateState::bootloaderReady:
            // Also a write that ended before this tick; one that could not start is not followed:
            // the tool is tried again once a second, by a probe of the device seen already.
            if (writeStarted())
            {
                enter (UpdateState::updating);
            }
            else if (hold.toolCannotStart)
            {
                takeProbeAnswer();

                if (kind == Tick::probe)
                    probe();
            }
            break;

        case UpdateState::updating:
        {
            const auto run = outside.writeRun();

            if (run.running)
            {
                percent = run.percent;
                break;
            }

            outside.holdSession (false);

            if (run.couldNotRun)
                takeFailedWriteStart();         // the system's loader ended it before it ran (Windows)
            else if (run.verdict.cause == FlashVerdict::Cause::severalDrums)
                takeSeveralDrumsAtTheWrite();
            else
                endUpdate ({ run.verdict.succeeded ? UpdateOutcome::Kind::success : UpdateOutcome::Kind::failure,
                             run.verdict.cause });
            break;
        }

        case UpdateState::updateSucceeded:
        case UpdateState::updateFailed:
            enter (UpdateState::finished);
            break;

        case UpdateState::finished:
        default:
            break;
    }
}

void FirmwareUpdate::click()
{
    // One write per start of the program, none once the update has ended, and none while the
    // probe that saw the device may still hold it.
    probeEnded = outside.probeHasEnded();

    if (writeStarted() || ! isBeforeTheWrite() || ! probeEnded)
        return;

    if (! findings.bootloaderSeen || ! outside.toolAndImageKnown())
    {
        outside.warnWrongPaths();
        return;
    }

    // The last check, right before the write: a file that fails is never handed to the tool,
    // and the update stays where it was, so that a good file put there can still be written.
    if (! recheckImage() || ! prepareScratchFolder())
        return;

    if (! outside.startWrite())
    {
        takeFailedWriteStart();
        return;
    }

    writeGoing = true;
    outside.holdSession (true);
    percent = 0;
    progressShown = true;
}

void FirmwareUpdate::resultDue()
{
    resultShown = true;
    view = currentView (state);

    // A quit asked for during the write: the outcome stays a moment, then the program ends.
    if (closingAfterWrite)
        outside.allowQuit (quitAfterResultMilliseconds);
}

bool FirmwareUpdate::quitRequested()
{
    if (! isWriting())
        return true;

    // The write goes on; the program ends once its outcome has been shown.
    closingAfterWrite = true;
    view = currentView (state);
    return false;
}

bool FirmwareUpdate::updateCanStart() const
{
    // Not while the probe that saw the device is still going: it may still hold the device.
    return state == UpdateState::bootloaderReady && findings.bootloaderSeen && ! writeStarted() && probeEnded
            && currentHold().isClear();
}

bool FirmwareUpdate::updateShownAsGoing() const
{
    return writeStarted() && ! resultShown;
}

bool FirmwareUpdate::writeStarted() const
{
    // From the start on, also after the write has ended. A start the system's loader refused is
    // as if none had been made: the click may be tried again.
    return writeGoing && ! outside.writeRun().couldNotRun;
}

bool FirmwareUpdate::isWriting() const
{
    return writeStarted() && outside.writeRun().running;
}

void FirmwareUpdate::recheckBeforeTheClick()
{
    // Once a second up to the click: a file put there, a port set free, space for the tool's
    // folder, comes in by itself.
    if (! isBeforeTheWrite() || writeStarted())
        return;

    hold.image = outside.checkImage();
    prepareScratchFolder();

    if (portIsBusy() && followsThePortList())
        outside.reopenPort();
}

bool FirmwareUpdate::recheckImage()
{
    // Right before the request and the write: once the device restarts, nothing else can be
    // written into it, and a file that fails is never handed to the tool.
    hold.image = outside.checkImage();
    return hold.image == FirmwareImageFault::none;
}

bool FirmwareUpdate::prepareScratchFolder()
{
    hold.noScratchFolder = ! outside.prepareScratchFolder();
    return ! hold.noScratchFolder;
}

void FirmwareUpdate::probe()
{
    // One probe at a time; its answer is taken on later ticks (takeProbeAnswer). Once the device
    // has been seen, probes only try again a tool that would not start.
    if ((findings.bootloaderSeen && ! hold.toolCannotStart) || probeAnswerPending)
        return;

    // No run without a scratch folder of its own; it is tried again at the next probe.
    if (! prepareScratchFolder())
        return;

    probeTried = true;

    // A tool that cannot be started has no answer to wait for; it is named at once.
    if (! outside.startProbe())
    {
        hold.toolCannotStart = true;
        return;
    }

    probeAnswerPending = true;
    probeEnded = false;
}

bool FirmwareUpdate::takeProbeAnswer()
{
    if (! probeAnswerPending)
        return false;

    const auto answer = outside.probeAnswer();

    if (! answer.has_value())
        return false;

    // Not a program this system would run: no answer, and no count.
    if (answer->couldNotRun)
    {
        hold.toolCannotStart = true;
        probeAnswerPending = false;
        return false;
    }

    if (answer->verdict == ProbeVerdict::device)
        findings.bootloaderSeen = true;

    findings.cannotBeOpened = ! findings.bootloaderSeen && answer->verdict == ProbeVerdict::cannotOpen;
    findings.severalDrums = ! findings.bootloaderSeen && answer->verdict == ProbeVerdict::severalDrums;
    probeAnswerPending = false;
    hold.toolCannotStart = false;

    // Ended with whatever it started; UPDATE waits until it has really gone, since until then
    // it may still hold the device's interface.
    outside.endProbe();
    probeEnded = outside.probeHasEnded();
    return true;
}

bool FirmwareUpdate::requestIsDue() const
{
    // A probe has answered first whether the request is needed at all; with several drums in
    // bootloader mode already, it would only add one more.
    return outside.portSelected() && outside.portOpen() && probeTried && ! probeAnswerPending
            && ! findings.severalDrums && currentHold().isClear();
}

bool FirmwareUpdate::isBeforeTheWrite() const
{
    return state == UpdateState::waitingForConnection || state == UpdateState::enteringBootloader
            || state == UpdateState::bootloaderReady;
}

UpdateHold FirmwareUpdate::currentHold() const
{
    // The port only matters until the request has gone out or the device has been seen.
    auto current = hold;
    current.portBusy = followsThePortList() && portIsBusy();
    return current;
}

bool FirmwareUpdate::portIsBusy() const
{
    return outside.portSelected() && ! outside.portOpen();
}

void FirmwareUpdate::endUpdate (UpdateOutcome how)
{
    outcome = how;
    enter (how.kind == UpdateOutcome::Kind::success ? UpdateState::updateSucceeded : UpdateState::updateFailed);
}

void FirmwareUpdate::takeFailedWriteStart()
{
    // The update stays where it was; the probes try the tool again once a second.
    hold.toolCannotStart = true;
    writeGoing = false;
    progressShown = false;
    outside.holdSession (false);

    if (state == UpdateState::updating)
        enter (UpdateState::bootloaderReady);

    // Nothing was written: a quit that waited for the write goes now.
    if (closingAfterWrite)
        outside.allowQuit (0);
}

void FirmwareUpdate::takeSeveralDrumsAtTheWrite()
{
    // Another ZEM Drum came into bootloader mode before the click, and the tool refused to
    // choose: it opened neither, so nothing was written and the update is not used up. Back to
    // waiting for one drum in bootloader mode; a probe that finds one goes on as usual.
    outside.forgetWrite();
    writeGoing = false;
    progressShown = false;
    findings = {};
    findings.severalDrums = true;
    enter (requestSent ? UpdateState::enteringBootloader : UpdateState::waitingForConnection);

    if (closingAfterWrite)
        outside.allowQuit (0);
}

UpdateView FirmwareUpdate::currentView (UpdateState shownState) const
{
    return { shownState, requestSent, findings, currentHold(), state == UpdateState::updating || updateCanStart(),
             outcome, resultShown, closingAfterWrite };
}
}
