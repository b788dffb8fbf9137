#include "MainComponent.h"

#include "checks/StartedFromZip.h"
#include "panel/DfuUtilConstants.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    /** The folder of the program's real file, however it was started. On Linux, JUCE's
        currentExecutableFile is the working folder joined with argv[0]: wrong for a bare name
        found through PATH and for a symbolic link, so the kernel's own link is asked. */
    juce::File programFolder()
    {
       #if JUCE_LINUX
        const auto realFile = juce::File ("/proc/self/exe").getLinkedTarget();

        if (realFile.existsAsFile())
            return realFile.getParentDirectory();
       #endif

        return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    }
}

void MainComponent::locateTools()
{
    // The working folder does not matter.
    const auto programFolder = ZEMDrumFirmwareUpdater::programFolder();

    dfuUtilFile  = programFolder.getChildFile (dfuUtilFileName);
    firmwareFile = programFolder.getChildFile (firmwareFileName);

   #if JUCE_WINDOWS
    hold.insideZip = startedFromInsideZip (programFolder.getFullPathName().toStdString(),
                                           juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName().toStdString());
   #endif
}

juce::StringArray MainComponent::createProbeArguments() const
{
    // "-U -v" asks for an upload into a file named "-v" (not verbose mode, as "-v" is in the
    // flashing line): the ID line comes before the file is made, and the run is ended as soon as
    // it is there. Whatever was made lands in the scratch folder, which is cleared after each
    // probe.
    return { dfuUtilFile.getFullPathName(), "-d", zemDrumDeviceMatch, "-c", "1", "-i", "0", "-a", "0", "-U", "-v" };
}

juce::StringArray MainComponent::createFlashingArguments() const
{
    return { dfuUtilFile.getFullPathName(), "-d", zemDrumDeviceMatch, "-c", "1", "-i", "0", "-a", "0",
             "-D", firmwareFile.getFullPathName(), "-R", "-v" };
}

void MainComponent::probeBootloader()
{
    // One probe at a time; its answer is taken on later ticks (takeProbeAnswer). Once the device
    // has been seen, probes only try again a tool that would not start.
    if ((findings.bootloaderSeen && ! hold.toolCannotStart) || probeAnswerPending)
        return;

    // No run without a scratch folder of its own; it is tried again at the next probe.
    if (! prepareScratchFolder())
        return;

    if (probeProcess == nullptr)
        probeProcess = std::make_unique<ToolProcess>();

    toolWorkingFolder.clear();

    // A tool that cannot be started has no answer to wait for; it is named at once. A probe
    // never outlives the program.
    if (! probeProcess->start (createProbeArguments(),
                               { { bootloaderIdText, cannotOpenDeviceText, severalDevicesText }, false, false },
                               toolWorkingFolder, ToolLifetime::endsWithProgram))
    {
        hold.toolCannotStart = true;
        return;
    }

    probeAnswerPending = true;
    probeEnded = false;
}

bool MainComponent::takeProbeAnswer()
{
    if (! probeAnswerPending)
        return false;

    // Not a program this system would run (Windows' loader said so): no answer, and no count.
    if (probeProcess->hasFailedToRun())
    {
        hold.toolCannotStart = true;
        probeAnswerPending = false;
        return false;
    }

    // The ID line comes right after the tool has opened the device; the tool would then read the
    // device's whole flash out, so the run is ended as soon as the line is there. A run that ends
    // without it, or takes too long, is a miss.
    const auto running = probeProcess->isRunning();

    if (probeProcess->hasSeenMarker (0))
        findings.bootloaderSeen = true;
    else if (running && probeProcess->getMillisecondsSinceStart() < (juce::uint32) probeTimeoutMilliseconds)
        return false;

    findings.cannotBeOpened = ! findings.bootloaderSeen && probeProcess->hasSeenMarker (1);
    findings.severalDrums = ! findings.bootloaderSeen && probeProcess->hasSeenMarker (2);
    probeAnswerPending = false;
    hold.toolCannotStart = false;

    // Ended with whatever it started; UPDATE waits until it has really gone (probeHasEnded),
    // since until then it may still hold the device's interface.
    probeProcess->kill();
    probeEnded = probeHasEnded();

    // No read-out of the device's flash is kept.
    toolWorkingFolder.clear();
    return true;
}

void MainComponent::startFlashing()
{
    // One flashing run per start of the program, none once the update has ended, and only one
    // that the steps will follow: bootloader mode seen moves every earlier state on to
    // bootloaderReady at the next tick.
    if (flashingRunStarted() || ! isBeforeTheFlashingRun() || ! probeHasEnded())
        return;

    if (findings.bootloaderSeen
         && dfuUtilFile.getFullPathName().isNotEmpty()
         && firmwareFile.getFullPathName().isNotEmpty())
    {
        // The last check, right before the run: a file that fails is never handed to the tool,
        // and the update stays where it was, so that a good file put there can still be written.
        if (! recheckFirmwareImage() || ! prepareScratchFolder())
        {
            updateButton.setToggleState (false, juce::dontSendNotification);
            return;
        }

        // Not ended by the program's end or crash, nor by a quit request: a cut-off write can
        // leave the device unusable. Sleep and the session's end are held off meanwhile.
        if (! flashProcess.start (createFlashingArguments(), { {}, true, true },
                                  toolWorkingFolder, ToolLifetime::endsOnlyWhenStopped))
        {
            takeFailedFlashingStart();
            return;
        }

        sessionHold = SessionHold::forWrite (*this);

        // Orange for the whole run, whatever earlier clicks did to the toggle.
        updateButton.setToggleState (true, juce::dontSendNotification);
        progressBar.setPercent (0);
        progressBar.setVisible (true);
        return;
    }

    warningBox->show ("Warning", "Wrong paths");
}
}
