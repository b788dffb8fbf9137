#include "DfuUtilityRunner.h"

#include "checks/FirmwareNearMiss.h"
#include "checks/StartedFromZip.h"
#include "panel/DfuUtilConstants.h"
#include "tool/WriteLock.h"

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

DfuUtilityRunner::DfuUtilityRunner (juce::File programFolder)
{
    // No folder known: no path at all, so that nothing is ever run from a guessed one.
    if (programFolder != juce::File())
    {
        dfuUtilFile = programFolder.getChildFile (dfuUtilFileName);
        firmwareFile = programFolder.getChildFile (firmwareFileName);
    }

   #if JUCE_WINDOWS
    // Compared by their long names: TEMP may hold the temp folder's 8.3 short form.
    insideZip = startedFromInsideZip (std::wstring (programFolder.getFullPathName().toWideCharPointer()),
                                      std::wstring (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                                        .getFullPathName().toWideCharPointer()));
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
    // real file is asked. Without it (no /proc: a container, a sandbox) there is no guess: no
    // folder, and the tool beside the program cannot be started.
   #if JUCE_LINUX
    const auto realFile = juce::File ("/proc/self/exe").getLinkedTarget();

    if (realFile.existsAsFile() && realFile.getFullPathName() != "/proc/self/exe")
        return realFile.getParentDirectory();

    return {};
   #else
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
   #endif
}

bool DfuUtilityRunner::prepareScratchFolder()
{
    return toolWorkingFolder.prepare();
}

FirmwareImageFault DfuUtilityRunner::checkImage() const
{
    // No program folder known: the tool's line says what is wrong; the image, which may well be
    // there, is not named missing.
    if (firmwareFile == juce::File())
        return FirmwareImageFault::none;

    return checkFirmwareImageFile (toPath (firmwareFile));
}

juce::String DfuUtilityRunner::findImageNearMiss() const
{
    if (firmwareFile.getFullPathName().isEmpty())
        return {};

    std::vector<std::string> names;

    for (const auto& entry : juce::RangedDirectoryIterator (firmwareFile.getParentDirectory(), false, "*", juce::File::findFiles))
        names.push_back (entry.getFile().getFileName().toStdString());

    return juce::String::fromUTF8 (findFirmwareNearMiss (names).c_str());
}

juce::StringArray DfuUtilityRunner::createProbeArguments() const
{
    // "-U -v" asks for an upload into a file named "-v" (not verbose mode, as "-v" is in the
    // flashing line): the ID line comes before the file is made, and the run is ended as soon as
    // it is there. Whatever was made lands in the scratch folder, which is cleared after each
    // probe.
    return { dfuUtilFile.getFullPathName(), "-d", zemDrumDeviceMatch, "-c", "1", "-i", "0", "-a", "0", "-U", "-v" };
}

juce::StringArray DfuUtilityRunner::createFlashingArguments() const
{
    return { dfuUtilFile.getFullPathName(), "-d", zemDrumDeviceMatch, "-c", "1", "-i", "0", "-a", "0",
             "-D", firmwareFile.getFullPathName(), "-R", "-v" };
}

bool DfuUtilityRunner::startProbe()
{
    if (dfuUtilFile == juce::File())
        return false;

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

bool DfuUtilityRunner::startWrite (std::optional<InheritedHandle> sessionHold)
{
    if (dfuUtilFile == juce::File())
        return false;

    // The tool holds the mark of a running write, and the session's hold when there is one:
    // both last as long as it runs, also when the program has gone before. The program's own
    // copy of the mark goes with this object; the tool's keeps it.
    const WriteLock mark;
    std::vector<InheritedHandle> handedOn;

    if (mark.isTaken())
        handedOn.push_back (mark.getHandle());

    if (sessionHold.has_value())
        handedOn.push_back (*sessionHold);

    // Not ended by the program's end or crash, nor by a quit request: a cut-off write can leave
    // the device unusable.
    return flashProcess.start (createFlashingArguments(), { false, true, true },
                               toolWorkingFolder, ToolLifetime::endsOnlyWhenStopped, handedOn);
}

bool DfuUtilityRunner::earlierWriteRuns() const
{
    return WriteLock::isHeldByAWrite();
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
