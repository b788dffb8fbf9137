#include "FirmwareUpdate.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
FirmwareUpdate::FirmwareUpdate (Commands& commandsToUse)
    : commands (commandsToUse)
{
}

void FirmwareUpdate::start (const World& now)
{
    jassert (isOwnThread());
    takeWorld (now);

    // The write of an earlier copy of the program still runs (the program was killed, the
    // session ended): no probe and no request may meet the drum it writes. The update begins
    // once that write has ended, as at any start.
    waitingForEarlierWrite = world.earlierWriteRuns;

    if (! waitingForEarlierWrite)
        begin();

    view = currentView (state);
}

void FirmwareUpdate::begin()
{
    blockers.insideZip = world.insideZip;
    blockers.programPathNotUtf8 = world.programPathNotUtf8;
    readImage();
    probe();
}

void FirmwareUpdate::tick (Tick kind, const World& now)
{
    jassert (isOwnThread());

    if (waitingForEarlierWrite)
    {
        if (kind == Tick::probe)
            start (now);

        return;
    }

    takeWorld (now);

    // Clicked: the write starts once the system has answered the session hold, or the wait
    // for it is over.
    if (awaitingHold && world.sessionHoldSettled)
    {
        awaitingHold = false;
        startTheWrite();
    }

    if (kind == Tick::probe)
        recheckBeforeTheClick();

    // The text is the one of the state this tick started in, with what the tick has found: a
    // state's text shows from the tick after the one that entered it.
    const auto shownState = state;
    advance (kind);
    view = currentView (shownState);
}

void FirmwareUpdate::click (const World& now)
{
    jassert (isOwnThread());
    takeWorld (now);

    // Neither a port through which the device was restarted nor the device seen: nothing to do.
    if (! world.portOpen && ! findings.bootloaderSeen)
        return;

    // One write per start of the program, none before the update has begun or once it has
    // ended, and none while the probe that saw the device may still hold it.
    if (waitingForEarlierWrite || awaitingHold || writeStarted() || ! isBeforeTheWrite() || ! world.probe.ended)
        return;

    if (! findings.bootloaderSeen || ! world.toolAndImageKnown)
    {
        commands.warnOfWrongPaths();
        return;
    }

    writeFault = WriteFault::none;

    if (! prepareScratchFolder())
        return;

    // The last check, right before the write, on the bytes the write is given: the image is
    // read once and copied. A file that fails is never handed to the tool, and the update stays
    // where it was, so that a good file put there can still be written.
    const auto copy = commands.copyImageForWrite();
    noteImage (copy.fault);

    if (copy.fault != FirmwareImageFault::none)
        return;

    if (! copy.copied)
    {
        writeFault = WriteFault::noImageCopy;
        return;
    }

    // The hold first: the write's tool is handed it, so that it lasts as long as the tool runs.
    // Where the system has not answered yet, the write waits for it (tick()).
    if (commands.startSessionHold())
        startTheWrite();
    else
        awaitingHold = true;
}

void FirmwareUpdate::startTheWrite()
{
    switch (commands.startWrite())
    {
        case Commands::WriteStart::started:
            // The write runs from here on, as far as the update knows, until the world tells more.
            writeGoing = true;
            world.write = {};
            world.write.running = true;
            enter (UpdateState::updating);
            break;

        case Commands::WriteStart::markHeld:
            // Another copy's write began meanwhile: wait for its end as at a start.
            commands.endSessionHold();
            waitingForEarlierWrite = true;
            break;

        case Commands::WriteStart::noMark:
            commands.endSessionHold();
            writeFault = WriteFault::noMark;
            break;

        case Commands::WriteStart::toolCannotStart:
        default:
            writeCouldNotStart();
            break;
    }
}

void FirmwareUpdate::resultDue()
{
    jassert (isOwnThread());
    jassert (state == UpdateState::finished);
    resultShown = true;
    view = currentView (state);

    // A quit asked for during the write: the outcome stays a moment, then the program ends.
    if (closingAfterWrite)
        commands.quitAfter (quitAfterResultMilliseconds);
}

void FirmwareUpdate::stopRequested()
{
    jassert (isOwnThread());

    if (! isWriting())
        return;

    stopped = true;
    commands.stopWrite();
}

bool FirmwareUpdate::quitRequested (const World& now)
{
    jassert (isOwnThread());
    takeWorld (now);

    if (! isWriting())
        return true;

    // The write goes on; the program ends once its outcome has been shown.
    closingAfterWrite = true;
    view = currentView (state);
    return false;
}

bool FirmwareUpdate::takeProbeAnswer (const World& now)
{
    jassert (isOwnThread());
    takeWorld (now);
    return takeAnswer();
}

bool FirmwareUpdate::isOwnThread() const
{
    return juce::Thread::getCurrentThreadId() == ownThread;
}

void FirmwareUpdate::takeWorld (const World& now)
{
    world = now;

    // The one write of a start: the world shows no run before the update has started one.
    jassert (writeGoing || ! world.write.running);
}

void FirmwareUpdate::enter (UpdateState newState)
{
    state = newState;

    switch (state)
    {
        case UpdateState::waitingForConnection:
            selectorEnabled = true;
            break;

        case UpdateState::enteringBootloader:
            // Once only, through the open port: "MIDI connection established." means it went out.
            if (! requestSent)
            {
                requestSent = true;
                commands.sendBootloaderRequest();
            }
            break;

        case UpdateState::bootloaderReady:
            // Nothing more to pick: the device is there, in bootloader mode.
            selectorEnabled = false;
            break;

        case UpdateState::updating:
            // Entered at the click, once the write has started: the bar from 0 %. (The session
            // hold was taken just before the write's start, which hands it to the tool.)
            jassert (writeGoing);
            percent = 0;
            progressVisible = true;
            break;

        case UpdateState::updateSucceeded:
            percent = 100;
            break;

        case UpdateState::updateFailed:
            if (outcome.kind == UpdateOutcome::Kind::failure)
                percent = world.write.percent;
            break;

        case UpdateState::finished:
            commands.showResultAfter (outcome.kind == UpdateOutcome::Kind::success ? successDelayMilliseconds
                                                                                   : failureDelayMilliseconds);
            break;

        default:
            jassertfalse;
            break;
    }
}

void FirmwareUpdate::advance (Tick kind)
{
    switch (state)
    {
        case UpdateState::waitingForConnection:
            takeAnswer();

            if (findings.bootloaderSeen)
            {
                // Also with a port listed: a device already in bootloader mode needs no request.
                enter (UpdateState::bootloaderReady);
            }
            else if (requestIsDue() && recheckImage())
            {
                enter (UpdateState::enteringBootloader);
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
            else if (takeAnswer() && ! findings.bootloaderSeen && ! findings.severalDrums && ++probeCount >= probeLimit)
                endUpdate ({ findings.cannotBeOpened ? UpdateOutcome::Kind::noBootloaderCannotBeOpened
                                                     : UpdateOutcome::Kind::noBootloader });
            else if (kind == Tick::probe && ! findings.bootloaderSeen)
                probe();
            break;

        case UpdateState::bootloaderReady:
            // A write that could not start is not followed: the tool is tried again once a
            // second, by a probe of the device seen already.
            if (blockers.toolCannotStart)
            {
                takeAnswer();

                if (kind == Tick::probe)
                    probe();
            }
            break;

        case UpdateState::updating:
        {
            const auto& run = world.write;

            if (run.running)
            {
                percent = run.percent;
                break;
            }

            commands.endSessionHold();

            if (run.couldNotRun)
                writeCouldNotStart();           // the system's loader ended it before it ran (Windows)
            else if (run.verdict.cause == FlashVerdict::Cause::severalDrums)
                writeRefusedForSeveralDrums();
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

bool FirmwareUpdate::updateCanStart() const
{
    // Not while the probe that saw the device is still going: it may still hold the device.
    return state == UpdateState::bootloaderReady && findings.bootloaderSeen && ! writeStarted() && world.probe.ended
            && ! awaitingHold && ! waitingForEarlierWrite && currentBlockers().isClear();
}

bool FirmwareUpdate::isUpdateUnderway() const
{
    return writeStarted() && ! resultShown;
}

bool FirmwareUpdate::writeStarted() const
{
    // From the start on, also after the write has ended. A start the system's loader refused is
    // as if none had been made: the click may be tried again.
    return writeGoing && ! world.write.couldNotRun;
}

bool FirmwareUpdate::isWriting() const
{
    return writeStarted() && world.write.running;
}

void FirmwareUpdate::recheckBeforeTheClick()
{
    // Once a second up to the click: a file put there, a port set free, space for the tool's
    // folder, comes in by itself.
    if (! isBeforeTheWrite() || writeStarted() || awaitingHold)
        return;

    readImage();
    prepareScratchFolder();

    if (portIsBusy() && needsThePort())
        commands.reopenPort();
}

bool FirmwareUpdate::recheckImage()
{
    // Right before the request and the write: once the device restarts, nothing else can be
    // written into it, and a file that fails is never handed to the tool.
    readImage();
    return blockers.image == FirmwareImageFault::none;
}

void FirmwareUpdate::readImage()
{
    noteImage (commands.checkImage());
}

void FirmwareUpdate::noteImage (FirmwareImageFault fault)
{
    blockers.image = fault;
    const auto neighbours = commands.findImageNeighbours();
    const auto missing = blockers.image == FirmwareImageFault::missing;
    blockers.imageNearMiss = missing ? juce::String::fromUTF8 (neighbours.nearMiss.c_str()) : juce::String();
    blockers.imageNewerCopy = missing ? juce::String() : juce::String::fromUTF8 (neighbours.newerCopy.c_str());
    blockers.imageDownloading = juce::String::fromUTF8 (neighbours.downloading.c_str());
}

bool FirmwareUpdate::prepareScratchFolder()
{
    blockers.noScratchFolder = ! commands.prepareScratchFolder();
    return ! blockers.noScratchFolder;
}

void FirmwareUpdate::probe()
{
    // One probe at a time; its answer is taken on later ticks (takeAnswer). Once the device has
    // been seen, probes only try again a tool that would not start.
    if ((findings.bootloaderSeen && ! blockers.toolCannotStart) || probeAnswerPending)
        return;

    // No run without a scratch folder of its own; it is tried again at the next probe.
    if (! prepareScratchFolder())
        return;

    probeTried = true;

    // A tool that cannot be started has no answer to wait for; it is named at once.
    if (! commands.startProbe())
    {
        blockers.toolCannotStart = true;
        return;
    }

    // It runs, as far as the update knows, until the world tells more.
    probeAnswerPending = true;
    world.probe = {};
    world.probe.ended = false;
}

bool FirmwareUpdate::takeAnswer()
{
    if (! probeAnswerPending || ! world.probe.answered)
        return false;

    const auto& answer = world.probe;
    probeAnswerPending = false;

    // Not a program this system would run: no answer, and no count.
    if (answer.couldNotRun)
    {
        blockers.toolCannotStart = true;
        return false;
    }

    if (answer.verdict == ProbeVerdict::device)
        findings.bootloaderSeen = true;

    findings.cannotBeOpened = ! findings.bootloaderSeen && answer.verdict == ProbeVerdict::cannotOpen;
    findings.severalDrums = ! findings.bootloaderSeen && answer.verdict == ProbeVerdict::severalDrums;
    blockers.toolCannotStart = false;

    // Ended with whatever it started; UPDATE waits until the world shows it gone, since until
    // then it may still hold the device's interface.
    commands.endProbe();
    return true;
}

bool FirmwareUpdate::requestIsDue() const
{
    // A probe has answered first whether the request is needed at all; with several drums in
    // bootloader mode already, it would only add one more.
    return world.portListed && world.portOpen && probeTried && ! probeAnswerPending
            && ! findings.severalDrums && currentBlockers().isClear();
}

bool FirmwareUpdate::isBeforeTheWrite() const
{
    return state == UpdateState::waitingForConnection || state == UpdateState::enteringBootloader
            || state == UpdateState::bootloaderReady;
}

UpdateBlockers FirmwareUpdate::currentBlockers() const
{
    // The port only matters until the request has gone out or the device has been seen.
    auto current = blockers;
    current.portBusy = needsThePort() && portIsBusy();
    return current;
}

bool FirmwareUpdate::portIsBusy() const
{
    return world.portListed && ! world.portOpen;
}

void FirmwareUpdate::endUpdate (UpdateOutcome how)
{
    jassert (how.kind != UpdateOutcome::Kind::none);
    outcome = how;
    enter (how.kind == UpdateOutcome::Kind::success ? UpdateState::updateSucceeded : UpdateState::updateFailed);
}

void FirmwareUpdate::writeCouldNotStart()
{
    // The update stays where it was; the probes try the tool again once a second.
    blockers.toolCannotStart = true;
    writeGoing = false;
    progressVisible = false;
    commands.endSessionHold();

    if (state == UpdateState::updating)
        enter (UpdateState::bootloaderReady);

    // Nothing was written: a quit that waited for the write goes now.
    if (closingAfterWrite)
        commands.quitAfter (0);
}

void FirmwareUpdate::writeRefusedForSeveralDrums()
{
    // Another ZEM Drum came into bootloader mode before the click, and the tool refused to
    // choose: it opened neither, so nothing was written and the update is not used up. Back to
    // waiting for one drum in bootloader mode; a probe that finds one goes on as usual.
    commands.forgetWrite();
    world.write = {};
    writeGoing = false;
    progressVisible = false;
    findings = {};
    findings.severalDrums = true;
    enter (requestSent ? UpdateState::enteringBootloader : UpdateState::waitingForConnection);

    if (closingAfterWrite)
        commands.quitAfter (0);
}

UpdateView FirmwareUpdate::currentView (UpdateState shownState) const
{
    return { shownState, requestSent, findings, currentBlockers(), state == UpdateState::updating || updateCanStart(),
             outcome, resultShown, closingAfterWrite, waitingForEarlierWrite, awaitingHold, writeFault };
}
}
