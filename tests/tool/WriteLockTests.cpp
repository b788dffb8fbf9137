// The mark of a running write, in folders of the test's own standing in for /run/lock, /var/tmp
// and /tmp: whatever holds a mark's path, a write is either marked where every copy looks, or
// does not start; a squatter at worst keeps it waiting.

#include "support/TestFolders.h"
#include "tool/WriteLock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    // Owner and group given to the squatters' files by chown, so that a mark file belongs to a
    // user other than the one running the test.
    constexpr uid_t nobody = 65534;

    // Three folders under a fresh test folder, each mode 01777 (sticky and writable by all, as
    // /tmp is), handed to WriteLock in the order first, second, third.
    struct Places
    {
        Places()
        {
            for (auto* name : { "first", "second", "third" })
            {
                fs::create_directory (root.path / name);
                ::chmod ((root.path / name).c_str(), 01777);
                folders.add (juce::File ((root.path / name).string()));
            }
        }

        // The path WriteLock uses for its mark in folder i, for squatting on before a take or
        // checking after one.
        fs::path mark (int i) const  { return WriteLock::getFileIn (folders[i]).getFullPathName().toStdString(); }

        TestFolder root { "zem-marks-" };
        juce::Array<juce::File> folders;
    };

    // Stands in for another process holding a mark: the file opened read-only and given a
    // non-blocking exclusive flock. Returns the descriptor only if both succeed, else -1; the lock
    // lasts until that descriptor is closed.
    int openHeld (const fs::path& file)
    {
        const auto fd = ::open (file.c_str(), O_RDONLY | O_CLOEXEC);
        return fd >= 0 && ::flock (fd, LOCK_EX | LOCK_NB) == 0 ? fd : -1;
    }
}

TEST (WriteLock, WhateverHoldsTheMarksPathEveryCopySeesTheWriteOrNoneStarts)
{
    struct Case
    {
        const char* what;
        // What is put at the first place's mark path (or its folder) before the take.
        void (*squat) (const Places&);
        WriteLock::Taken taken;
        int place;          // where the mark is then, -1 for none
    };

    // For example, a directory at the first mark path moves the mark to place 1. Another user's
    // file that all may read is used where it is, at place 0. Directories at all three paths leave
    // nowhere, and no mark at all.
    const Case cases[] {
        { "nothing there",                    [] (const Places&) {},                                           WriteLock::Taken::yes, 0 },
        { "a directory",                      [] (const Places& p) { fs::create_directory (p.mark (0)); },     WriteLock::Taken::yes, 1 },
        { "a FIFO",                           [] (const Places& p) { ::mkfifo (p.mark (0).c_str(), 0666); },   WriteLock::Taken::yes, 1 },
        { "a link to a file of ours",         [] (const Places& p) { write (p.root.path / "mine", "x");
                                                                     fs::create_symlink (p.root.path / "mine", p.mark (0)); },
                                                                                                               WriteLock::Taken::yes, 1 },
        { "another user's file nobody else may read",
                                              [] (const Places& p) { write (p.mark (0), "");
                                                                     ::chmod (p.mark (0).c_str(), 0600);
                                                                     ::chown (p.mark (0).c_str(), nobody, nobody); },
                                                                                                               WriteLock::Taken::yes, 1 },
        { "another user's file all may read (another copy's): used as it is",
                                              [] (const Places& p) { write (p.mark (0), "");
                                                                     ::chmod (p.mark (0).c_str(), 0644);
                                                                     ::chown (p.mark (0).c_str(), nobody, nobody); },
                                                                                                               WriteLock::Taken::yes, 0 },
        { "a folder not everybody may enter", [] (const Places& p) { ::chmod (p.folders[0].getFullPathName().toRawUTF8(), 0700); },
                                                                                                               WriteLock::Taken::yes, 1 },
        { "a folder that is not there",       [] (const Places& p) { fs::remove (p.folders[0].getFullPathName().toStdString()); },
                                                                                                               WriteLock::Taken::yes, 1 },
        { "nothing usable anywhere",          [] (const Places& p) { for (int i = 0; i < 3; ++i) fs::create_directory (p.mark (i)); },
                                                                                                               WriteLock::Taken::nowhere, -1 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh set of folders per case, so that no squatter or mark carries over into the next
        // case.
        Places places;
        c.squat (places);

        // Made readable by all whatever the umask, so that every user's copy can use it.
        const auto mask = ::umask (077);
        // The take runs under umask 077, so the 0644 checked below must come from WriteLock
        // setting the mode itself.
        auto mark = std::make_unique<WriteLock> (places.folders);
        const auto taken = mark->take();
        ::umask (mask);
        // An ASSERT inside the loop ends the whole test, so the cases after a failing one are not
        // run.
        ASSERT_EQ (taken, c.taken);

        // A second copy of the program over the same folders, made while the first still holds its
        // mark.
        WriteLock another (places.folders);

        // With no mark taken, no copy may see a write.
        if (c.place < 0)
        {
            EXPECT_FALSE (another.isHeldByAWrite());
            continue;
        }

        EXPECT_EQ (mark->describe(), WriteLock::getFileIn (places.folders[c.place]).getFullPathName());
        EXPECT_EQ (fs::status (places.mark (c.place)).permissions() & fs::perms::all, fs::perms (0644));

        // Seen by another copy, which takes no mark of its own meanwhile; gone with the holder.
        EXPECT_TRUE (another.isHeldByAWrite());
        EXPECT_EQ (another.take(), WriteLock::Taken::heldByAnother);
        // Destroying the holder must release its mark, or the next check would still see a write.
        mark = nullptr;
        EXPECT_FALSE (another.isHeldByAWrite());
    }
}

TEST (WriteLock, ASquatterHoldingTheMarkMakesACopyWaitNeverWriteUnmarked)
{
    Places places;
    // A mark file at the first place owned by another user, readable by all, then locked here as a
    // squatter would lock it.
    write (places.mark (0), "");
    ::chmod (places.mark (0).c_str(), 0644);
    ::chown (places.mark (0).c_str(), nobody, nobody);
    const auto squatter = openHeld (places.mark (0));
    ASSERT_GE (squatter, 0);

    WriteLock mark (places.folders);
    EXPECT_TRUE (mark.isHeldByAWrite());
    // The copy neither writes unmarked nor moves its mark elsewhere while the first place is held.
    EXPECT_EQ (mark.take(), WriteLock::Taken::heldByAnother);

    // Held in a later place (as by a copy for which the first could not be used): seen too.
    ::close (squatter);
    EXPECT_FALSE (mark.isHeldByAWrite());
    // The first place's file stays, unlocked; only the third is held. The check must look at every
    // place, not just the first usable one.
    write (places.mark (2), "");
    ::chmod (places.mark (2).c_str(), 0644);
    const auto later = openHeld (places.mark (2));
    ASSERT_GE (later, 0);
    EXPECT_TRUE (mark.isHeldByAWrite());
    EXPECT_EQ (mark.take(), WriteLock::Taken::heldByAnother);
    ::close (later);
    // Once nothing holds any place, the take succeeds.
    EXPECT_EQ (mark.take(), WriteLock::Taken::yes);
}
}
