#pragma once

#include "tool/ToolChild.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        The mark of a firmware write that runs: a lock on a file of the user's, taken for the
        write and handed on to its tool, so that it lasts exactly as long as the tool and whatever
        it started hold their copy, also when the program that started the write has gone (killed,
        crashed, logged off). A copy of the program started meanwhile finds it held, and waits.

        POSIX: flock on "ZEM-Drum-Firmware-Updater-write-<uid>.lock" in XDG_RUNTIME_DIR (else
        TMPDIR, else /tmp), opened without following a link and used only if it is the user's own
        plain file. Windows: "ZEM-Drum-Firmware-Updater-write.lock" in the user's temp folder,
        opened with no sharing; any other open of it fails while a handle to it is open.

        Where the file cannot be made or used, there is no mark: the write goes on without one.
        The platform's part is in WriteLockPosix.cpp and WriteLockWindows.cpp.
    */
    class WriteLock
    {
    public:
        /** Takes the lock for a write about to start; isTaken() tells whether it could. */
        WriteLock();

        /** Lets go of the program's own copy; the tool's copy keeps the lock while it runs. */
        ~WriteLock();

        bool isTaken() const noexcept;

        /** What to hand on to the tool (ToolChild); valid while isTaken(). */
        InheritedHandle getHandle() const noexcept;

        /** True while a write holds the lock: one of this program's, or the tool of an earlier
            copy that has gone. Takes nothing. */
        static bool isHeldByAWrite();

        /** The lock's file. */
        static juce::File getFile();

    private:
        struct Native;
        std::unique_ptr<Native> native;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WriteLock)
    };
}
