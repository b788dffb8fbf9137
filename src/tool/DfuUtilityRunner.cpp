#include "DfuUtilityRunner.h"

#include "checks/StartedFromZip.h"
#include "checks/DfuUtilTexts.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    juce::String fromView (std::string_view text)
    {
        return juce::String (text.data(), text.size());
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

DfuUtilityRunner::DfuUtilityRunner (juce::File programFolder)
    : dfuUtilFile (programFolder.getChildFile (fromView (DfuUtilTexts::toolFileName))),
      firmwareFile (programFolder.getChildFile (fromView (DfuUtilTexts::firmwareFileName)))
{
   #if JUCE_WINDOWS
    insideZip = startedFromInsideZip (programFolder.getFullPathName().toStdString(),
                                      juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName().toStdString());
   #endif
}

DfuUtilityRunner::~DfuUtilityRunner()
{
    // A probe ends with the program. A write is never ended here: it was ended by the user's
    // "stop", or it goes on to its end without the program.
    if (probeProcess != nullptr)
        probeProcess->kill();

    // Reaped before the program goes on, so nothing of them is left behind.
    if (writeStopped)
        flashProcess.waitForEnd (1000);

    if (probeProcess != nullptr)
        probeProcess->waitForEnd (1000);
}

juce::File DfuUtilityRunner::findProgramFolder()
{
    // On Linux, JUCE's currentExecutableFile is the working folder joined with argv[0]: wrong
    // for a bare name found through PATH and for a symbolic link, so the kernel's own link to the
    // real file is asked.
   #if JUCE_LINUX
    const auto realFile = juce::File ("/proc/self/exe").getLinkedTarget();

    if (realFile.existsAsFile())
        return realFile.getParentDirectory();
   #endif

    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
}

bool DfuUtilityRunner::prepareScratchFolder()
{
    return toolWorkingFolder.prepare();
}

FirmwareImageFault DfuUtilityRunner::checkImage() const
{
    return firmwareFile.getFullPathName().isEmpty() ? FirmwareImageFault::missing
                                                    : checkFirmwareImageFile (toPath (firmwareFile));
}

juce::StringArray DfuUtilityRunner::createProbeArguments() const
{
    // "-U -v" asks for an upload into a file named "-v" (not verbose mode, as "-v" is in the
    // flashing line): the ID line comes before the file is made, and the run is ended as soon as
    // it is there. Whatever was made lands in the scratch folder, which is cleared after each
    // probe.
    return { dfuUtilFile.getFullPathName(), "-d", fromView (DfuUtilTexts::zemDrumDeviceMatch), "-c", "1", "-i", "0", "-a", "0", "-U", "-v" };
}

juce::StringArray DfuUtilityRunner::createFlashingArguments() const
{
    return { dfuUtilFile.getFullPathName(), "-d", fromView (DfuUtilTexts::zemDrumDeviceMatch), "-c", "1", "-i", "0", "-a", "0",
             "-D", firmwareFile.getFullPathName(), "-R", "-v" };
}

bool DfuUtilityRunner::startProbe()
{
    if (probeProcess == nullptr)
        probeProcess = std::make_unique<ToolProcess>();

    toolWorkingFolder.clear();

    // A probe never outlives the program.
    return probeProcess->start (createProbeArguments(), { true, false, false },
                                toolWorkingFolder, ToolLifetime::endsWithProgram);
}

std::optional<ProbeAnswer> DfuUtilityRunner::probeAnswer() const
{
    if (probeProcess == nullptr)
        return {};

    // Not a program this system would run (Windows' loader said so).
    if (probeProcess->hasFailedToRun())
        return ProbeAnswer { true };

    // The ID line comes right after the tool has opened the device; the tool would then read the
    // device's whole flash out, so the run is ended as soon as the line is there. A run that ends
    // without it, or takes too long, is a miss.
    const auto running = probeProcess->isRunning();
    const auto verdict = probeProcess->getProbeVerdict();

    if (verdict != ProbeVerdict::device && running
         && probeProcess->getMillisecondsSinceStart() < (juce::uint32) FirmwareUpdate::probeTimeoutMilliseconds)
        return {};

    return ProbeAnswer { false, verdict };
}

void DfuUtilityRunner::endProbe()
{
    // Ended with whatever it started. No read-out of the device's flash is kept.
    if (probeProcess != nullptr)
        probeProcess->kill();

    toolWorkingFolder.clear();
}

bool DfuUtilityRunner::probeHasEnded() const
{
    // Reaped (on Windows: its handle signalled) and read to the end.
    return probeProcess == nullptr || ! probeProcess->isRunning();
}

bool DfuUtilityRunner::startWrite()
{
    // Not ended by the program's end or crash, nor by a quit request: a cut-off write can leave
    // the device unusable.
    return flashProcess.start (createFlashingArguments(), { false, true, true },
                               toolWorkingFolder, ToolLifetime::endsOnlyWhenStopped);
}

WriteRun DfuUtilityRunner::writeRun() const
{
    WriteRun run;
    run.running = flashProcess.isRunning();
    run.couldNotRun = flashProcess.hasFailedToRun();
    run.percent = flashProcess.getDownloadPercent();

    // The output decides as much as the exit code (FlashVerdict).
    if (flashProcess.hasStarted() && ! run.running)
        run.verdict = flashProcess.getFlashVerdict();

    return run;
}

void DfuUtilityRunner::stopWrite()
{
    writeStopped = true;
    flashProcess.kill();
}
}
