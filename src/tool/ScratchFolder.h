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

        A program killed hard leaves its folder behind, so once one is made, the folders that
        earlier runs left beside it, empty or holding only the copy of the image a write was
        given (imageCopyName), are removed (removeLeftovers). What marks a folder as still in use:
        on POSIX an flock on the folder's descriptor, which each tool run inherits, so that it
        lasts as long as the program or any tool it started (a write outlives a killed
        program); on Windows the open handle and the working folder of a running tool, either
        of which keeps the folder from being opened without sharing.

        The shared part is in ScratchFolder.cpp, the platform's in ScratchFolderPosix.cpp and
        ScratchFolderWindows.cpp.
    */
    class ScratchFolder
    {
    public:
        /** Makes the folder, then removes those that earlier runs left beside it. */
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
        int getDescriptor() const noexcept { return descriptor; }
       #endif

        /** The copy of the firmware image that a write is given, by this name relative to the
            folder (DfuUtilityRunner): plain ASCII on every system. */
        static constexpr const char* imageCopyName = "ZEM_Drum.dfu";

        /** Every scratch folder's name starts with this; a random part follows. */
        static constexpr const char* namePrefix = "zem-drum-updater-";

        /** The folders under which scratch folders are made, the first one first. */
        static juce::Array<juce::File> getParentFolders();

        /** Removes the scratch folders that earlier runs left in parent: only folders by our
            name, owned by this user, empty or holding only the image's copy, and held by no
            program or tool run. Returns how many it removed.
        */
        static int removeLeftovers (const juce::File& parent);

    private:
        void make();
        void close();
        bool isOpen() const noexcept;
        bool hasGone() const;
        void removeContents();
        static bool removeIfLeftOver (const juce::File&);

       #if JUCE_WINDOWS
        void* handle = nullptr;         // the folder's HANDLE, or nullptr
       #else
        int descriptor = -1;            // the folder as mkdtemp made it, locked
       #endif
        juce::File folder;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScratchFolder)
    };
}
