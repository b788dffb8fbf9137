#include "MainComponent.h"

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
            if (selectedDeviceIndex >= 0)
            {
                if (! bootloaderDetected)
                {
                    deviceScanEnabled = false;
                    state = enteringBootloader;

                    // A port that is listed but would not open leaves nothing to send through;
                    // the probes then run into their limit.
                    if (midiOutput != nullptr)
                        midiOutput->sendMessageNow (bootloaderMessage);
                }
            }
            else if (bootloaderDetected)
            {
                enterBootloaderReady();
                deviceSelector.setEnabled (false);
            }

            statusText = waitingText;
            break;

        case enteringBootloader:
            if (bootloaderDetected)
            {
                enterBootloaderReady();
            }
            else if (timerID == 1)
            {
                probeBootloader();

                if (++probeCount >= probeLimit)
                    state = updateFailed;
            }

            statusText = waitingText + connectedText;
            break;

        case bootloaderReady:
            // Also a run that could not start, or that ended before this tick.
            if (flashProcess.hasStarted())
                state = updating;

            statusText = composePrefix() + bootloaderText;
            break;

        case updating:
            if (! flashProcess.isRunning())
            {
                const auto succeeded = ! flashProcess.failedToStart()
                                        && flashProcess.getExitCode() == 0
                                        && ! flashProcess.hasSeenMarker();

                state = succeeded ? updateSucceeded : updateFailed;
            }

            statusText = composePrefix() + bootloaderText + progressText;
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

juce::String MainComponent::composePrefix() const
{
    return selectedDeviceIndex >= 0 ? waitingText + connectedText : waitingText;
}

void MainComponent::scheduleUpdateResult (bool succeeded)
{
    juce::Component::SafePointer<MainComponent> safeThis (this);

    juce::Timer::callAfterDelay (succeeded ? successDelayMilliseconds : failureDelayMilliseconds,
                                 [safeThis, succeeded]
                                 {
                                     if (auto* panel = safeThis.getComponent())
                                         panel->showUpdateResult (succeeded);
                                 });
}

void MainComponent::showUpdateResult (bool succeeded)
{
    if (succeeded)
        statusText = composePrefix() + bootloaderText + progressText + completeText;
    else if (probeCount >= probeLimit)
        statusText = waitingText + connectedText + noBootloaderText;
    else
        statusText = composePrefix() + bootloaderText + progressText + failedText;

    updateButton.setToggleState (false, juce::dontSendNotification);
}
}
