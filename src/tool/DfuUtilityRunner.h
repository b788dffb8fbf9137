#pragma once

#include "update/FirmwareUpdate.h"
#include "tool/ScratchFolder.h"
#include "tool/ToolProcess.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        The two kinds of dfu-util runs, beside the program: a probe once a second for the device
        in bootloader mode, and the one write of the firmware image. Both run in the program's
        scratch folder, never in its working folder, and name the ZEM Drum's USB ID alone.

        Message thread only; the runs themselves are read on threads of their own (ToolProcess).
    */
    class DfuUtilityRunner
    {
    public:
        /** dfu-util and ZEM_Drum.dfu in this folder: by default the folder of the program's
            real file, however it was started. */
        explicit DfuUtilityRunner (juce::File programFolder = findProgramFolder());

        /** Ends a probe still going, and waits for a write the user stopped. A write that was
            not stopped goes on to its end without the program. */
        ~DfuUtilityRunner();

        static juce::File findProgramFolder();

        const juce::File& getToolFile() const noexcept        { return dfuUtilFile; }
        const juce::File& getImageFile() const noexcept       { return firmwareFile; }
        const ScratchFolder& getScratchFolder() const noexcept { return toolWorkingFolder; }

        bool prepareScratchFolder();
        bool isInsideZip() const noexcept               { return insideZip; }
        FirmwareImageFault checkImage() const;

        bool startProbe();
        std::optional<ProbeAnswer> probeAnswer() const;
        void endProbe();
        bool probeHasEnded() const;
        bool hasProbe() const noexcept                  { return probeProcess != nullptr; }

        bool startWrite();
        WriteRun writeRun() const;
        void forgetWrite()                              { flashProcess.clear(); }
        bool writeHasStarted() const noexcept           { return flashProcess.hasStarted(); }

        /** The user's explicit stop: the one way the program ends a write. */
        void stopWrite();

        juce::StringArray createProbeArguments() const;
        juce::StringArray createFlashingArguments() const;

    private:
        ScratchFolder toolWorkingFolder;
        juce::File dfuUtilFile;
        juce::File firmwareFile;
        bool insideZip = false;         // the folder is Explorer's copy of the program out of a zip
        ToolProcess flashProcess;
        std::unique_ptr<ToolProcess> probeProcess;
        bool writeStopped = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DfuUtilityRunner)
    };
}
