#pragma once

#include "checks/FirmwareImageCheck.h"
#include "checks/FirmwareNearMiss.h"
#include "checks/FlashVerdict.h"
#include "checks/OutputScanner.h"
#include "checks/ProbeVerdict.h"
#include "tool/ScratchFolder.h"
#include "tool/ToolProcess.h"
#include "tool/ToolRunRecorder.h"

#include <optional>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** A probe's answer, once it has one. */
    struct ProbeAnswer
    {
        bool couldNotRun = false;       // the system's loader ended it before it ran (Windows): no answer, no count
        ProbeVerdict verdict = ProbeVerdict::nothing;   // ended, or ran too long, without more: nothing
    };

    /** How the write's run stands. */
    struct WriteRun
    {
        bool running = false;
        bool couldNotRun = false;       // the system's loader ended it before it ran (Windows)
        int percent = -1;               // the tool's last percentage, -1 before the first
        FlashVerdict verdict;           // once it has ended
    };

    /** What making the write's copy of the image came to. */
    struct ImageCopy
    {
        FirmwareImageFault fault = FirmwareImageFault::none;    // what the bytes read are
        bool copied = false;            // a sound image, in the scratch folder
    };

    /** What the start of the write came to. */
    enum class WriteStart
    {
        started,
        toolCannotStart,
        markHeld,           // another copy's write holds the mark of a running write
        noMark              // no mark can be taken anywhere: nothing was started
    };

    /**
        The two kinds of dfu-util runs, beside the program: a probe once a second for the device
        in bootloader mode, and the one write of the firmware image. Both run in the program's
        scratch folder, never in its working folder, and name the ZEM Drum's USB ID alone.

        Message thread only; the runs themselves are read on threads of their own (ToolProcess).
        A juce_core room has no message manager to ask: the calls that start or end a run assert
        that they come on the thread that made the runner.
    */
    class DfuUtilityRunner
    {
    public:
        /** A probe that has given no answer this long after its start is a miss. */
        static constexpr int probeTimeoutMilliseconds = 5000;

        /** dfu-util and ZEM_Drum.dfu in this folder: by default the folder of the program's
            real file, however it was started. With no folder (juce::File()) neither has a path:
            no run starts. */
        explicit DfuUtilityRunner (juce::File programFolder = findProgramFolder());

        /** Ends a probe still going, and waits for a write the user stopped. A write that was
            not stopped goes on to its end without the program. */
        ~DfuUtilityRunner();

        /** Returns the folder of the program's real file, however it was started; on Linux
            juce::File() where the system does not tell it (no /proc/self/exe), or where its
            path is not UTF-8. */
        static juce::File findProgramFolder();

        /** True if the program's real file has a path that is not UTF-8 (Linux), so that no
            file beside it can be named. */
        static bool programPathIsNotUtf8();

        /** dfu-util beside the program. */
        const juce::File& getToolFile() const noexcept          { return dfuUtilFile; }

        /** ZEM_Drum.dfu beside the program. */
        const juce::File& getImageFile() const noexcept         { return firmwareFile; }

        /** The folder the runs work in. */
        const ScratchFolder& getScratchFolder() const noexcept  { return toolWorkingFolder; }

        /** Returns true if both paths are known. */
        bool knowsToolAndImage() const;

        /** Makes the scratch folder ready; returns false if none can be made. */
        bool prepareScratchFolder();

        /** Returns true if the program's folder is Explorer's copy of it out of a zip (Windows). */
        bool isInsideZip() const noexcept                       { return insideZip; }

        /** Checks the firmware image, and returns what is wrong with it. */
        FirmwareImageFault checkImage() const;

        /** Reads the image once, checks those bytes and writes them into the scratch folder
            (prepared first) under ScratchFolder::imageCopyName: what the write is given.
            Nothing done to the image afterwards changes what is written. No copy is left of
            an image that fails. */
        ImageCopy copyImageForWrite();

        /** Returns what the files beside the program tell of ZEM_Drum.dfu (FirmwareNearMiss): a
            file that is plainly it under another name, a newer one, a download still under way;
            for the status. None of them is ever used as the image. */
        FirmwareNeighbours findImageNeighbours() const;

        /** Starts a probe, in place of the last one; returns false if the tool could not be started. */
        bool startProbe();

        /** The running probe's answer, once it has one. */
        std::optional<ProbeAnswer> probeAnswer() const;

        /** Ends the probe with whatever it started, and clears the scratch folder. */
        void endProbe();

        /** Returns true once the last probe has been reaped and read to its end, or if there is none. */
        bool probeHasEnded() const;

        /** Returns true once a probe has been started. */
        bool hasProbe() const noexcept                          { return probeProcess != nullptr; }

        /** Starts the one write of the image's copy (copyImageForWrite()), handing its tool the
            session's hold, if any (SessionHold), and the mark of a running write (WriteLock):
            never without the mark. */
        WriteStart startWrite (std::optional<InheritedHandle> sessionHold = {});

        /** Returns true while the write of an earlier copy of the program still runs (its tool
            holds the mark), or one of this program's. */
        bool earlierWriteRuns() const;

        /** How the write's run stands. */
        WriteRun writeRun() const;

        /** Forgets a write that has ended, as if none had been started. */
        void forgetWrite();

        /** Returns true once a write has been started (and not forgotten). */
        bool writeHasStarted() const noexcept                   { return flashProcess.hasStarted(); }

        /** The user's explicit stop: the one way the program ends a write. */
        void stopWrite();

        /** From now on each run, its command line, output and end, is told to this recorder too
            (nullptr: to none). The recorder must outlive the runner. */
        void setRecorder (ToolRunRecorder* recorderToUse) noexcept { recorder = recorderToUse; }

        /** The probe's command line. */
        juce::StringArray createProbeArguments() const;

        /** The write's command line: the image's copy by its name in the scratch folder, the
            run's working folder, so that no path of the user's (in any script) reaches it. */
        juce::StringArray createFlashingArguments() const;

    private:
        bool isOwnThread() const        { return juce::Thread::getCurrentThreadId() == ownThread; }

        /** Starts a run on this process with these readers, told to the recorder, if any. */
        bool startRun (ToolProcess& process, ToolRunRecorder::RunKind kind, const juce::StringArray& arguments,
                       std::vector<ToolProcess::OutputReader> readers, ToolLifetime lifetime,
                       const std::vector<InheritedHandle>& handedOn = {});

        const juce::Thread::ThreadID ownThread = juce::Thread::getCurrentThreadId();
        ScratchFolder toolWorkingFolder;
        juce::File dfuUtilFile;
        juce::File firmwareFile;
        bool insideZip = false;         // the folder is Explorer's copy of the program out of a zip
        ToolProcess flashProcess;
        std::unique_ptr<ToolProcess> probeProcess;
        bool writeStopped = false;
        ToolRunRecorder* recorder = nullptr;

        // What reads each run's output, on its reading thread; shared with it, so that either may
        // go first.
        std::shared_ptr<ProbeOutputReader> probeOutput;
        std::shared_ptr<OutputScanner> writeProgress;
        std::shared_ptr<FlashOutputReader> writeOutput;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DfuUtilityRunner)
    };
}
