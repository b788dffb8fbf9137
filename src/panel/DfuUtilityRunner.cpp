#include "MainComponent.h"

#include "panel/ToolFiles.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
void MainComponent::locateTools()
{
    // Runs before the working folder changes: a program started by a relative path is found
    // relative to the folder it was started from.
    const auto programFolder = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                   .getParentDirectory();

    dfuUtilFile  = programFolder.getChildFile (dfuUtilFileName);
    firmwareFile = programFolder.getChildFile (firmwareFileName);
}

juce::StringArray MainComponent::createProbeArguments() const
{
    return { dfuUtilFile.getFullPathName(), "-d", zemDrumDeviceMatch, "-c", "1", "-i", "0", "-a", "0", "-U", "-v" };
}

juce::StringArray MainComponent::createFlashingArguments() const
{
    return { dfuUtilFile.getFullPathName(), "-d", zemDrumDeviceMatch, "-c", "1", "-i", "0", "-a", "0",
             "-D", firmwareFile.getFullPathName(), "-R", "-v" };
}

void MainComponent::probeBootloader()
{
    if (bootloaderDetected)
        return;

    if (probeProcess == nullptr)
        probeProcess = std::make_unique<ToolProcess>();

    // The ID line comes on standard output, right after the tool has opened the device; the
    // tool would then read the device's whole flash out, so the run is ended as soon as the
    // line is there, and one that takes too long counts as a miss.
    toolWorkingFolder.enter();

    if (probeProcess->start (createProbeArguments(), bootloaderIdText, 1))
    {
        bootloaderDetected = probeProcess->waitForMarker (probeTimeoutMilliseconds);
        probeProcess->kill();
    }

    // No read-out of the device's flash is kept.
    toolWorkingFolder.clear();
}

void MainComponent::startFlashing()
{
    // One flashing run per start of the program, and none once the update has ended.
    if (flashProcess.hasStarted() || state > bootloaderReady)
        return;

    if (bootloaderDetected
         && dfuUtilFile.getFullPathName().isNotEmpty()
         && firmwareFile.getFullPathName().isNotEmpty())
    {
        toolWorkingFolder.enter();
        // Large reads: the tool's output is only scanned, and a flood must not slow it down.
        flashProcess.start (createFlashingArguments(), downloadErrorText, 65536);
        return;
    }

    warningBox->show ("Warning", "Wrong paths");
}
}
