#pragma once

#include "tool/ToolChild.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        The mark of a firmware write that runs, seen by every copy of the program on the machine
        (any user, root, another session): the drum is one device for all of them. Taken for the
        write and handed on to its tool, so that it lasts exactly as long as the tool and
        whatever it started hold their copy, also when the program that started the write has
        gone (killed, crashed, logged off). A copy started meanwhile finds it held, and waits.

        POSIX: an flock on "ZEM-Drum-Firmware-Updater-write.lock" in the first of /run/lock,
        /var/tmp and /tmp whose file every user can use: a plain file readable by all (made so,
        mode 0644, by the first copy that needs it; another user's copy opens it for reading,
        which is enough for flock). A path held by something else (a directory, a FIFO, a file
        not everybody can read, a folder nobody may write into) is passed over for the next
        place, the same way by every copy; every copy looks at every place. Whatever holds the
        lock on a file there, ours or not, reads as a running write: a squatter can make a copy
        wait, never write unmarked. A private mount namespace with its own /run/lock, /var/tmp
        and /tmp has marks of its own.

        Windows: a named event in the Global namespace, whose handle the tool inherits: it is
        there while any handle to it is open, for every session and user; another user's (which
        this one may not open) reads as there too.

        Where no mark can be taken, no write starts (take() says why).
        The platform's part is in WriteLockPosix.cpp and WriteLockWindows.cpp.
    */
    class WriteLock
    {
    public:
        /** What taking the mark came to. */
        enum class Taken
        {
            yes,
            heldByAnother,      // a write of another copy holds it (or something squats on it)
            nowhere             // no place of ours can be used: no write may start
        };

        /** The mark in the machine's places. */
        WriteLock();

       #if ! JUCE_WINDOWS
        /** The mark in these folders instead, tried in this order (for tests). */
        explicit WriteLock (juce::Array<juce::File> folders);
       #endif

        /** Lets go of the program's own copy; the tool's copy keeps the mark while it runs. */
        ~WriteLock();

        /** Takes the mark for a write about to start. */
        Taken take();

        /** What to hand on to the tool (ToolChild); valid once take() has said yes. */
        InheritedHandle getHandle() const noexcept;

        /** True while a write holds the mark: one of this program's, or the tool of another
            copy, running or gone. Takes nothing. */
        bool isHeldByAWrite() const;

        /** Where the mark lives now, for messages and tests. */
        juce::String describe() const;

       #if ! JUCE_WINDOWS
        /** The folders a mark is looked for in, the first one first. */
        static juce::Array<juce::File> getMachineFolders();

        /** The mark's file in a folder. */
        static juce::File getFileIn (const juce::File& folder);
       #endif

    private:
        struct Native;
        std::unique_ptr<Native> native;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WriteLock)
    };
}
