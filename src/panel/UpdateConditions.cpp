#include "MainComponent.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    std::filesystem::path toPath (const juce::File& file)
    {
       #if JUCE_WINDOWS
        return std::filesystem::path (file.getFullPathName().toWideCharPointer());
       #else
        return std::filesystem::path (file.getFullPathName().toStdString());
       #endif
    }
}

void MainComponent::recheckBeforeTheClick()
{
    // Once a second up to the click: a file put there, a port set free, space for the tool's
    // folder, comes in by itself.
    if (! isBeforeTheFlashingRun() || flashingRunStarted())
        return;

    checkFirmwareImage();
    prepareScratchFolder();

    if (portIsBusy() && ! requestSent && ! findings.bootloaderSeen)
        reopenSelectedDevice();
}

void MainComponent::checkFirmwareImage()
{
    hold.image = firmwareFile.getFullPathName().isEmpty() ? FirmwareImageFault::missing
                                                          : checkFirmwareImageFile (toPath (firmwareFile));
}

bool MainComponent::recheckFirmwareImage()
{
    // Right before the request and the write: once the device restarts, nothing else can be
    // written into it, and a file that fails is never handed to the tool.
    checkFirmwareImage();
    return hold.image == FirmwareImageFault::none;
}

bool MainComponent::prepareScratchFolder()
{
    hold.noScratchFolder = ! toolWorkingFolder.prepare();
    return ! hold.noScratchFolder;
}

MainComponent::UpdateHold MainComponent::currentHold() const
{
    // The port only matters until the request has gone out or the device has been seen.
    auto current = hold;
    current.portBusy = ! requestSent && ! findings.bootloaderSeen && portIsBusy();
    return current;
}

bool MainComponent::portIsBusy() const
{
    return selectedDeviceIndex >= 0 && midiOutput == nullptr;
}

bool MainComponent::flashingRunStarted() const
{
    // True from the start on, also after the run has ended. A start that failed is as if none
    // had been made: the click may be tried again.
    return flashProcess.hasStarted() && ! flashProcess.hasFailedToRun();
}

bool MainComponent::probeHasEnded() const
{
    // Reaped (on Windows: its handle signalled) and read to the end.
    return probeProcess == nullptr || ! probeProcess->isRunning();
}

bool MainComponent::flashingCanStart() const
{
    // Not while the probe that saw the device is still going: it may still hold the device.
    return state == bootloaderReady && findings.bootloaderSeen && ! flashingRunStarted() && probeEnded
            && currentHold().isClear();
}

void MainComponent::takeFailedFlashingStart()
{
    // The update stays where it was; the probes try the tool again once a second.
    hold.toolCannotStart = true;
    sessionHold.reset();

    if (state == updating)
        state = bootloaderReady;

    progressBar.setVisible (false);
    updateButton.setToggleState (false, juce::dontSendNotification);

    // Nothing was written: a quit that waited for the write goes now.
    allowWaitingQuit (0);
}

void MainComponent::takeSeveralDrumsAtTheWrite()
{
    // Another ZEM Drum came into bootloader mode before the click, and the tool refused to
    // choose: it opened neither, so nothing was written and the update is not used up. Back to
    // waiting for one drum in bootloader mode; a probe that finds one goes on as usual.
    flashProcess.clear();
    findings = {};
    findings.severalDrums = true;
    state = requestSent ? enteringBootloader : waitingForConnection;
    deviceSelector.setEnabled (! requestSent);

    progressBar.setVisible (false);
    updateButton.setToggleState (false, juce::dontSendNotification);
    allowWaitingQuit (0);
}
}
