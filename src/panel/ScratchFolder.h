#pragma once

#include <juce_core/juce_core.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        A private temporary folder for the tool to run in, so that whatever it drops in its
        working folder lands nowhere the user keeps files. Removed again with this object.

        It is made under the temporary folder with a fresh random name, and making it fails
        rather than take anything that is already there (a folder, a link); on POSIX it is
        mkdtemp's, mode 0700. It is then held open and reached only through what was made,
        never by its name again, and clearing it deletes links, never what they point at. The
        platform's part is in ScratchFolderPosix.cpp and ScratchFolderWindows.cpp.
    */
    class ScratchFolder
    {
    public:
        /** Makes the folder. */
        ScratchFolder();
        ~ScratchFolder();

        /** Makes the folder the process's working folder; child processes start there. A folder
            that has gone meanwhile (or could not be made) is made anew first.
        */
        void enter();

        /** Removes whatever a tool left in the folder. */
        void clear();

        /** Where the folder is, for messages and tests; empty if none could be made. */
        const juce::File& getFolder() const noexcept { return folder; }

    private:
        struct Native;
        void make();

        std::unique_ptr<Native> native;
        juce::File folder;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScratchFolder)
    };
}
