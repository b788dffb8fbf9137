#include "MainComponent.h"

#include "panel/DfuUtilConstants.h"
#include "panel/StatusTexts.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
void MainComponent::timerCallback (int timerID)
{
    refreshDeviceList();
    probeEnded = probeHasEnded();

    if (timerID == probeTimerId)
        recheckBeforeTheClick();

    stepStateMachine (timerID);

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

            if (bootloaderDetected)
            {
                // Also with a port listed: a device already in bootloader mode needs no request.
                enterBootloaderReady();
                deviceSelector.setEnabled (false);
            }
            else if (selectedDeviceIndex >= 0 && probeProcess != nullptr && ! probeAnswerPending
                      && ! severalDrumsFound && requestMayGoOut())
            {
                // A probe has answered first whether the request is needed at all; with several
                // drums in bootloader mode already, it would only add one more.
                sendBootloaderRequest();
            }
            else if (timerID == probeTimerId)
            {
                // No port, or one the request may not go through yet: a device whose update was
                // cut off is there as its bootloader alone, and a tool that would not start is
                // tried again.
                probeBootloader();
            }

            statusText = waitingText + faultLines();
            break;

        case enteringBootloader:
            if (bootloaderDetected)
            {
                enterBootloaderReady();
            }
            else
            {
                // A probe counts once its answer has come: the limit means that many answers,
                // and one that sees the device goes on to bootloader mode at the next tick. An
                // answer of several drums in bootloader mode is no miss: it does not count.
                if (takeProbeAnswer() && ! bootloaderDetected && ! severalDrumsFound && ++probeCount >= probeLimit)
                    state = updateFailed;
                else if (timerID == probeTimerId && ! bootloaderDetected)
                    probeBootloader();
            }

            statusText = waitingText + connectedText + faultLines();
            break;

        case bootloaderReady:
            // Also a run that ended before this tick; one that could not start is not followed.
            if (flashingRunGoing())
            {
                state = updating;
            }
            else if (toolCannotStart)
            {
                // The tool is tried again once a second, by a probe of the device seen already.
                takeProbeAnswer();

                if (timerID == probeTimerId)
                    probeBootloader();
            }

            // While the image or the tool fails, its line stands where the click line would.
            statusText = stepsBeforeBootloader() + bootloaderModeText
                           + (state == updating || flashingCanStart() ? clickUpdateText : faultLines());
            break;

        case updating:
            if (flashProcess.isRunning())
            {
                progressBar.setPercent (flashProcess.getDownloadPercent());
            }
            else if (flashProcess.hasFailedToRun())
            {
                // The system's loader ended it before it ran (Windows): like a start that failed.
                takeFailedFlashingStart();
            }
            else
            {
                // The output decides as much as the exit code (FlashVerdict).
                const auto verdict = flashProcess.getFlashVerdict();

                flashFailureCause = verdict.cause;
                progressBar.setPercent (verdict.succeeded ? 100 : flashProcess.getDownloadPercent());
                state = verdict.succeeded ? updateSucceeded : updateFailed;
            }

            statusText = stepsBeforeBootloader() + bootloaderText + progressText;
            break;

        case updateSucceeded:
            state = finished;
            scheduleUpdateResult (true);
            break;

        case updateFailed:
            state = finished;
            scheduleUpdateResult (false);
            break;

        case finished:
        default:
            break;
    }
}

void MainComponent::enterBootloaderReady()
{
    // UPDATE follows at the end of this tick (flashingCanStart).
    state = bootloaderReady;
}

juce::String MainComponent::stepsBeforeBootloader() const
{
    // The device list is no longer followed once the request has gone out.
    return deviceScanEnabled ? waitingText : waitingText + connectedText;
}

juce::String MainComponent::probeFindings() const
{
    juce::String lines;

    if (deviceCannotBeOpened)
        lines << cannotOpenText << cannotOpenRemedyText;

    if (severalDrumsFound)
        lines << severalDrumsText;

    return lines;
}

void MainComponent::scheduleUpdateResult (bool succeeded)
{
    resultTimer.callAfterDelay (succeeded ? successDelayMilliseconds : failureDelayMilliseconds,
                                [this, succeeded] { showUpdateResult (succeeded); });
}

void MainComponent::showUpdateResult (bool succeeded)
{
    if (succeeded)
        statusText = stepsBeforeBootloader() + bootloaderText + progressText + completeText;
    else if (probeCount >= probeLimit && deviceCannotBeOpened)
        statusText = waitingText + connectedText + probeFindings() + restartText;
    else if (probeCount >= probeLimit)
        statusText = waitingText + connectedText + noBootloaderText;
    else
        statusText = stepsBeforeBootloader() + bootloaderText + progressText + failureText();

    updateButton.setToggleState (false, juce::dontSendNotification);
}
}
