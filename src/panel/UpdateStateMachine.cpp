#include "MainComponent.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
void MainComponent::timerCallback (int timerID)
{
    refreshDeviceList();
    probeEnded = probeHasEnded();

    if (timerID == probeTimerId)
        recheckBeforeTheClick();

    // The text is the one of the state this tick started in, with what the tick has found.
    const auto shownState = state;
    stepStateMachine (timerID);
    statusText = statusTextFor (currentView (shownState));

    // On only while a click can start a flashing run.
    updateButton.setEnabled (flashingCanStart());
    statusLabel.setText (statusText, juce::dontSendNotification);
}

void MainComponent::stepStateMachine (int timerID)
{
    switch (state)
    {
        case waitingForConnection:
            takeProbeAnswer();

            if (findings.bootloaderSeen)
            {
                // Also with a port listed: a device already in bootloader mode needs no request.
                state = bootloaderReady;
                deviceSelector.setEnabled (false);
            }
            else if (requestIsDue() && recheckFirmwareImage())
            {
                sendBootloaderRequest();
            }
            else if (timerID == probeTimerId)
            {
                // No port, or one the request may not go through yet: a device whose update was
                // cut off is there as its bootloader alone, and a tool that would not start is
                // tried again.
                probeBootloader();
            }
            break;

        case enteringBootloader:
            // A probe counts once its answer has come: the limit means that many answers, and
            // one that sees the device goes on to bootloader mode at the next tick. An answer of
            // several drums in bootloader mode is no miss: it does not count.
            if (findings.bootloaderSeen)
                state = bootloaderReady;
            else if (takeProbeAnswer() && ! findings.bootloaderSeen && ! findings.severalDrums && ++probeCount >= probeLimit)
                endUpdate ({ findings.cannotBeOpened ? UpdateOutcome::Kind::noBootloaderCannotBeOpened
                                                     : UpdateOutcome::Kind::noBootloader });
            else if (timerID == probeTimerId && ! findings.bootloaderSeen)
                probeBootloader();
            break;

        case bootloaderReady:
            // Also a run that ended before this tick; one that could not start is not followed:
            // the tool is tried again once a second, by a probe of the device seen already.
            if (flashingRunStarted())
            {
                state = updating;
            }
            else if (hold.toolCannotStart)
            {
                takeProbeAnswer();

                if (timerID == probeTimerId)
                    probeBootloader();
            }
            break;

        case updating:
            if (flashProcess.isRunning())
            {
                progressBar.setPercent (flashProcess.getDownloadPercent());
                break;
            }

            sessionHold.reset();

            if (flashProcess.hasFailedToRun())
                takeFailedFlashingStart();      // the system's loader ended it before it ran (Windows)
            else if (flashProcess.getFlashVerdict().cause == FlashVerdict::Cause::severalDrums)
                takeSeveralDrumsAtTheWrite();
            else
                endUpdate (judgeFlashingRun());
            break;

        case updateSucceeded:
        case updateFailed:
            state = finished;
            scheduleUpdateResult();
            break;

        case finished:
        default:
            break;
    }
}

bool MainComponent::requestIsDue() const
{
    // A probe has answered first whether the request is needed at all; with several drums in
    // bootloader mode already, it would only add one more.
    return selectedDeviceIndex >= 0 && probeProcess != nullptr && ! probeAnswerPending
            && ! findings.severalDrums && currentHold().isClear();
}

bool MainComponent::isBeforeTheFlashingRun() const
{
    return state == waitingForConnection || state == enteringBootloader || state == bootloaderReady;
}

MainComponent::UpdateOutcome MainComponent::judgeFlashingRun() const
{
    // The output decides as much as the exit code (FlashVerdict).
    const auto verdict = flashProcess.getFlashVerdict();
    return { verdict.succeeded ? UpdateOutcome::Kind::success : UpdateOutcome::Kind::failure, verdict.cause };
}

void MainComponent::endUpdate (UpdateOutcome how)
{
    outcome = how;
    state = how.kind == UpdateOutcome::Kind::success ? updateSucceeded : updateFailed;

    if (how.kind == UpdateOutcome::Kind::success)
        progressBar.setPercent (100);
    else if (how.kind == UpdateOutcome::Kind::failure)
        progressBar.setPercent (flashProcess.getDownloadPercent());
}

void MainComponent::scheduleUpdateResult()
{
    const auto succeeded = outcome.kind == UpdateOutcome::Kind::success;
    resultTimer.callAfterDelay (succeeded ? successDelayMilliseconds : failureDelayMilliseconds,
                                [this] { showUpdateResult(); });
}

void MainComponent::showUpdateResult()
{
    resultShown = true;
    statusText = statusTextFor (currentView (state));
    statusLabel.setText (statusText, juce::dontSendNotification);
    updateButton.setToggleState (false, juce::dontSendNotification);

    // A quit asked for during the write: the outcome stays a moment, then the program ends.
    allowWaitingQuit (quitAfterResultMilliseconds);
}

MainComponent::UpdateView MainComponent::currentView (UpdateState shownState) const
{
    return { shownState, requestSent, findings, currentHold(), state == updating || flashingCanStart(),
             outcome, resultShown, closingAfterWrite };
}
}
