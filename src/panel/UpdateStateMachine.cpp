#include "MainComponent.h"

#include "panel/DfuUtilConstants.h"
#include "panel/StatusTexts.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
void MainComponent::timerCallback (int timerID)
{
    refreshDeviceList();
    stepStateMachine (timerID);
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
            else if (selectedDeviceIndex >= 0)
            {
                // The running probe answers first whether the request is needed at all.
                if (! probeAnswerPending)
                {
                    deviceScanEnabled = false;
                    state = enteringBootloader;

                    // A port that is listed but would not open leaves nothing to send through;
                    // the probes then run into their limit.
                    if (midiOutput != nullptr)
                        midiOutput->sendMessageNow (bootloaderMessage);
                }
            }
            else if (timerID == probeTimerId)
            {
                // No port: a device whose update was cut off is there as its bootloader alone.
                probeBootloader();
            }

            statusText = waitingText + probeFindings();
            break;

        case enteringBootloader:
            if (bootloaderDetected)
            {
                enterBootloaderReady();
            }
            else
            {
                // A probe counts once its answer has come: the limit means that many answers.
                if (takeProbeAnswer() && ++probeCount >= probeLimit)
                    state = updateFailed;
                else if (timerID == probeTimerId && ! bootloaderDetected)
                    probeBootloader();
            }

            statusText = waitingText + connectedText + probeFindings();
            break;

        case bootloaderReady:
            // Also a run that could not start, or that ended before this tick.
            if (flashProcess.hasStarted())
                state = updating;

            statusText = stepsBeforeBootloader() + bootloaderText;
            break;

        case updating:
            if (flashProcess.isRunning())
            {
                progressBar.setPercent (flashProcess.getDownloadPercent());
            }
            else
            {
                // 0.9 and 0.10 exit with 0 after a failed write; a crash or a kill is no success.
                const auto succeeded = flashProcess.hasSucceeded() && ! flashProcess.hasSeenMarker (0);

                progressBar.setPercent (succeeded ? 100 : flashProcess.getDownloadPercent());
                state = succeeded ? updateSucceeded : updateFailed;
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
    state = bootloaderReady;

    // After an early click the button is off, and the text is about to ask for a click.
    if (! flashProcess.hasStarted())
        updateButton.setEnabled (true);
}

juce::String MainComponent::stepsBeforeBootloader() const
{
    // The device list is no longer followed once the request has gone out.
    return deviceScanEnabled ? waitingText : waitingText + connectedText;
}

juce::String MainComponent::probeFindings() const
{
    return deviceCannotBeOpened ? cannotOpenText + cannotOpenRemedyText : juce::String();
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
        statusText = stepsBeforeBootloader() + bootloaderText + progressText + failedText;

    updateButton.setToggleState (false, juce::dontSendNotification);
}
}
