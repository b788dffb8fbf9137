#include "DfuUtilityRunner.h"

#include "checks/FirmwareNearMiss.h"
#include "checks/StartedFromZip.h"
#include "checks/DfuUtilTexts.h"
#include "tool/WriteLock.h"

#if JUCE_LINUX
 #include <unistd.h>
#endif

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    juce::String fromView (std::string_view text)
    {
        return juce::String (text.data(), text.size());
    }

    // What both runs give dfu-util's -d, so that no other DFU device attached to the computer is
    // ever opened: the ID as run-time and as DFU-mode ID. A single pair would name the run-time
    // ID only, and DFU-mode devices of any ID would still be taken.
    juce::String deviceMatch()
    {
        const auto id = fromView (DfuUtilTexts::zemDrumUsbId);
        return id + "," + id;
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
{
    // No folder known: no path at all, so that nothing is ever run from a guessed one.
    if (programFolder != juce::File())
    {
        dfuUtilFile = programFolder.getChildFile (fromView (DfuUtilTexts::toolFileName));
        firmwareFile = programFolder.getChildFile (fromView (DfuUtilTexts::firmwareFileName));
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

bool DfuUtilityRunner::knowsToolAndImage() const
{
    return dfuUtilFile.getFullPathName().isNotEmpty() && firmwareFile.getFullPathName().isNotEmpty();
}

juce::File DfuUtilityRunner::findProgramFolder()
{
    // On Linux, JUCE's currentExecutableFile is the working folder joined with argv[0]: wrong
    // for a bare name found through PATH and for a symbolic link, so the kernel's own link to the
    // real file is asked. Without it (no /proc: a container, a sandbox) there is no guess: no
    // folder, and the tool beside the program cannot be started.
   #if JUCE_LINUX
    if (programPathIsNotUtf8())
        return {};

    const auto realFile = juce::File ("/proc/self/exe").getLinkedTarget();

    if (realFile.existsAsFile() && realFile.getFullPathName() != "/proc/self/exe")
        return realFile.getParentDirectory();

    return {};
   #else
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
   #endif
}

bool DfuUtilityRunner::programPathIsNotUtf8()
{
   #if JUCE_LINUX
    char path[4096];
    const auto length = ::readlink ("/proc/self/exe", path, sizeof (path) - 1);

    if (length <= 0)
        return false;

    path[length] = 0;
    return ! juce::CharPointer_UTF8::isValidString (path, (int) length);
   #else
    return false;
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

ImageCopy DfuUtilityRunner::copyImageForWrite()
{
    ImageCopy result;

    if (firmwareFile == juce::File() || ! toolWorkingFolder.prepare())
        return result;

    // In the folder only this user may enter, made afresh: what the tool reads there is what
    // was read here.
    const auto copy = toolWorkingFolder.getFolder().getChildFile (ScratchFolder::imageCopyName);
    copy.deleteFile();
    bool written = false;

    {
        juce::FileOutputStream stream (copy);
        written = stream.openedOk();

        result.fault = checkFirmwareImageFile (toPath (firmwareFile), [&] (const unsigned char* data, size_t size)
        {
            written = written && stream.write (data, size);
        });

        stream.flush();
        written = written && stream.getStatus().wasOk();
    }

    result.copied = written && result.fault == FirmwareImageFault::none;

    if (! result.copied)
        copy.deleteFile();

    return result;
}

FirmwareNeighbours DfuUtilityRunner::findImageNeighbours() const
{
    if (firmwareFile.getFullPathName().isEmpty())
        return {};

    std::vector<FileBeside> files;

    for (const auto& entry : juce::RangedDirectoryIterator (firmwareFile.getParentDirectory(), false, "*",
                                                            juce::File::findFilesAndDirectories))
        files.push_back ({ entry.getFile().getFileName().toStdString(), entry.getModificationTime().toMilliseconds(),
                           entry.isDirectory() });

    return findFirmwareNeighbours (files);
}

juce::StringArray DfuUtilityRunner::createProbeArguments() const
{
    // "-U -v" asks for an upload into a file named "-v" (not verbose mode, as "-v" is in the
    // flashing line): the ID line comes before the file is made, and the run is ended as soon as
    // it is there. Whatever was made lands in the scratch folder, which is cleared after each
    // probe.
    return { dfuUtilFile.getFullPathName(), "-d", deviceMatch(), "-c", "1", "-i", "0", "-a", "0", "-U", "-v" };
}

juce::StringArray DfuUtilityRunner::createFlashingArguments() const
{
    return { dfuUtilFile.getFullPathName(), "-d", deviceMatch(), "-c", "1", "-i", "0", "-a", "0",
             "-D", ScratchFolder::imageCopyName, "-R", "-v" };
}

bool DfuUtilityRunner::startProbe()
{
    jassert (isOwnThread());

    if (dfuUtilFile == juce::File())
        return false;

    if (probeProcess == nullptr)
        probeProcess = std::make_unique<ToolProcess>();

    toolWorkingFolder.clear();

    // A probe never outlives the program.
    auto output = std::make_shared<ProbeOutputReader>();
    probeOutput = output;
    return startRun (*probeProcess, ToolRunRecorder::RunKind::probe, createProbeArguments(),
                     { [output] (const char* data, size_t size) { output->read (data, size); } },
                     ToolLifetime::endsWithProgram);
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
    const auto verdict = probeOutput != nullptr ? probeOutput->verdict() : ProbeVerdict::nothing;

    if (verdict != ProbeVerdict::device && running
         && probeProcess->getMillisecondsSinceStart() < (juce::uint32) probeTimeoutMilliseconds)
        return {};

    return ProbeAnswer { false, verdict };
}

void DfuUtilityRunner::endProbe()
{
    jassert (isOwnThread());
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

WriteStart DfuUtilityRunner::startWrite (std::optional<InheritedHandle> sessionHold)
{
    jassert (isOwnThread());

    if (dfuUtilFile == juce::File())
        return WriteStart::toolCannotStart;

    // The tool holds the mark of a running write, and the session's hold when there is one:
    // both last as long as it runs, also when the program has gone before. The program's own
    // copy of the mark goes with this object; the tool's keeps it. No mark, no write.
    WriteLock mark;

    switch (mark.take())
    {
        case WriteLock::Taken::yes:             break;
        case WriteLock::Taken::heldByAnother:   return WriteStart::markHeld;
        case WriteLock::Taken::nowhere:
        default:                                return WriteStart::noMark;
    }

    std::vector<InheritedHandle> handedOn { mark.getHandle() };

    if (sessionHold.has_value())
        handedOn.push_back (*sessionHold);

    // Not ended by the program's end or crash, nor by a quit request: a cut-off write can leave
    // the device unusable.
    auto progress = std::make_shared<OutputScanner>();
    auto output = std::make_shared<FlashOutputReader>();
    writeProgress = progress;
    writeOutput = output;

    const auto started = startRun (flashProcess, ToolRunRecorder::RunKind::write, createFlashingArguments(),
                                   { [progress] (const char* data, size_t size) { progress->scan (data, size); },
                                     [output] (const char* data, size_t size) { output->read (data, size); } },
                                   ToolLifetime::endsOnlyWhenStopped, handedOn);
    return started ? WriteStart::started : WriteStart::toolCannotStart;
}

bool DfuUtilityRunner::startRun (ToolProcess& process, ToolRunRecorder::RunKind kind, const juce::StringArray& arguments,
                                 std::vector<ToolProcess::OutputReader> readers, ToolLifetime lifetime,
                                 const std::vector<InheritedHandle>& handedOn)
{
    const auto record = recorder != nullptr ? recorder->runStarting (kind, arguments) : nullptr;
    ToolProcess::EndReader endReader;

    if (record != nullptr)
    {
        readers.push_back ([record] (const char* data, size_t size) { record->output (data, size); });
        endReader = [record] (juce::uint32 exitCode, bool endedBySignal) { record->ended (exitCode, endedBySignal); };
    }

    const auto started = process.start (arguments, std::move (readers), toolWorkingFolder, lifetime, handedOn, std::move (endReader));

    if (! started && record != nullptr)
        record->couldNotStart();

    return started;
}

bool DfuUtilityRunner::earlierWriteRuns() const
{
    return WriteLock().isHeldByAWrite();
}

WriteRun DfuUtilityRunner::writeRun() const
{
    WriteRun run;
    run.running = flashProcess.isRunning();
    run.couldNotRun = flashProcess.hasFailedToRun();
    run.percent = writeProgress != nullptr ? writeProgress->getDownloadPercent() : -1;

    // The output decides as much as the exit code (FlashVerdict); read once the run has ended.
    if (flashProcess.hasStarted() && ! run.running && ! flashProcess.failedToStart() && writeOutput != nullptr)
        run.verdict = writeOutput->judge (flashProcess.getExitCode(), flashProcess.wasEndedBySignal());

    return run;
}

void DfuUtilityRunner::forgetWrite()
{
    jassert (isOwnThread());
    flashProcess.clear();

    if (! flashProcess.hasStarted())
    {
        writeProgress = nullptr;
        writeOutput = nullptr;
    }
}

void DfuUtilityRunner::stopWrite()
{
    jassert (isOwnThread());
    writeStopped = true;
    flashProcess.kill();
}
}
