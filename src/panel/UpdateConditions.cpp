#include "MainComponent.h"

#include "panel/StatusTexts.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    juce::String imageFaultText (FirmwareImageFault fault)
    {
        switch (fault)
        {
            case FirmwareImageFault::none:          return {};
            case FirmwareImageFault::missing:       return imageMissingText;
            case FirmwareImageFault::unreadable:    return imageUnreadableText;
            case FirmwareImageFault::wrongDevice:   return imageWrongDeviceText;
            case FirmwareImageFault::empty:
            case FirmwareImageFault::shorterThanSuffix:
            case FirmwareImageFault::noSuffix:
            case FirmwareImageFault::crcMismatch:
            default:                                return imageDamagedText;
        }
    }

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
    // Once a second up to the click: a file put there, a port set free, comes in by itself.
    if (state > bootloaderReady || flashingRunGoing())
        return;

    checkFirmwareImage();
    prepareScratchFolder();

    if (portIsBusy() && deviceScanEnabled && ! bootloaderDetected)
        reopenSelectedDevice();
}

void MainComponent::checkFirmwareImage()
{
    imageFault = firmwareFile.getFullPathName().isEmpty() ? FirmwareImageFault::missing
                                                          : checkFirmwareImageFile (toPath (firmwareFile));
}

bool MainComponent::requestMayGoOut()
{
    if (toolCannotStart || scratchFolderMissing || portIsBusy() || imageFault != FirmwareImageFault::none)
        return false;

    // Right before the request: once the device restarts, nothing else can be written into it.
    checkFirmwareImage();
    return imageFault == FirmwareImageFault::none;
}

bool MainComponent::portIsBusy() const
{
    return selectedDeviceIndex >= 0 && midiOutput == nullptr;
}

bool MainComponent::flashingRunGoing() const
{
    // A start that failed is as if none had been made: the click may be tried again.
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
    return state == bootloaderReady && bootloaderDetected && ! flashingRunGoing() && probeEnded
            && ! toolCannotStart && ! scratchFolderMissing && imageFault == FirmwareImageFault::none;
}

bool MainComponent::prepareScratchFolder()
{
    scratchFolderMissing = ! toolWorkingFolder.prepare();
    return ! scratchFolderMissing;
}

void MainComponent::takeFailedFlashingStart()
{
    // The update stays where it was; the probes try the tool again once a second.
    toolCannotStart = true;

    if (state == updating)
        state = bootloaderReady;

    progressBar.setVisible (false);
    updateButton.setToggleState (false, juce::dontSendNotification);
}

juce::String MainComponent::faultLines() const
{
    juce::String lines;

    if (toolCannotStart)
        lines << toolCannotStartText;

    if (scratchFolderMissing)
        lines << noScratchFolderText;

    lines << imageFaultText (imageFault);

    // Only before the request: afterwards the port is no longer needed.
    if (deviceScanEnabled && ! bootloaderDetected && portIsBusy())
        lines << portBusyText;

    return lines + probeFindings();
}

juce::String MainComponent::failureText() const
{
    switch (flashFailureCause)
    {
        case FlashVerdict::Cause::disconnected: return failedLineText + causeDisconnectedText + restartText;
        case FlashVerdict::Cause::refused:      return failedLineText + causeRefusedText + restartText;
        case FlashVerdict::Cause::notWritten:   return failedLineText + causeNotWrittenText + restartText;
        case FlashVerdict::Cause::unknown:
        default:                                return failedText;
    }
}
}
