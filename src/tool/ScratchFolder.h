#pragma once

#include <juce_core/juce_core.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        A private temporary folder for the tool to run in, so that whatever it drops in its
        working folder lands nowhere the user keeps files. Removed again with this object. The
        program's own working folder never changes: the folder is given to each tool run at its
        start (ToolChild).

        It is made under the temporary folder with a fresh random name, and making it fails
        rather than take anything that is already there (a folder, a link); on POSIX it is
        mkdtemp's, mode 0700, made under TMPDIR or else /tmp. It is then held open: on POSIX a
        run is started in it through that descriptor, and clearing it works through it too,
        deleting links, never what they point at; on Windows the open handle keeps its path
        naming the folder that was made. A folder made whose checks then fail is removed at once.
        The platform's part is in ScratchFolderPosix.cpp and ScratchFolderWindows.cpp.
    */
    class ScratchFolder
    {
    public:
        /** Makes the folder. */
        ScratchFolder();
        ~ScratchFolder();

        /** True if the folder is there for a run: one that has gone meanwhile, or could not be
            made before, is made anew first. While it returns false no tool may run.
        */
        bool prepare();

        /** Removes whatever a tool left in the folder. */
        void clear();

        /** Where the folder is, for messages and tests; empty if none could be made. */
        const juce::File& getFolder() const noexcept { return folder; }

       #if ! JUCE_WINDOWS
        /** The folder as it was made, open; -1 if there is none. */
        int getDescriptor() const noexcept;
       #endif

    private:
        struct Native;
        void make();

        std::unique_ptr<Native> native;
        juce::File folder;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScratchFolder)
    };
}
