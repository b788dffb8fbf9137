#pragma once

#include <juce_core/juce_core.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        A private temporary folder for the tool to run in, so that whatever it drops in its
        working folder lands nowhere the user keeps files. Removed again with this object.
    */
    class ScratchFolder
    {
    public:
        ScratchFolder();
        ~ScratchFolder();

        /** Makes the folder the process's working folder; child processes start there. */
        void enter();

        /** Removes whatever a tool left in the folder. */
        void clear();

        const juce::File& getFolder() const noexcept { return folder; }

    private:
        juce::File folder;
        juce::File previousWorkingFolder;
        bool entered = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScratchFolder)
    };
}
