#include "WriteLock.h"

#if ! JUCE_WINDOWS

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    constexpr auto markName = "ZEM-Drum-Firmware-Updater-write.lock";

    /** The place's file, open for reading, if every copy of ours on the machine can use it: a
        plain file that all may read, in a folder all may enter. -1 otherwise (also when there
        is none yet). The same answer for every user, root included, so that all agree on the
        place. */
    bool everybodyMayEnter (const juce::File& folder)
    {
        struct stat info {};
        return ::stat (folder.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode)
                && (info.st_mode & S_IXOTH) != 0;
    }

    int openUsable (const juce::File& folder)
    {
        struct stat info {};

        if (! everybodyMayEnter (folder))
            return -1;

        // Not following a link; no wait on a FIFO.
        const auto fd = ::open (WriteLock::getFileIn (folder).getFullPathName().toRawUTF8(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
            return -1;

        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || (info.st_mode & 0444) != 0444)
        {
            ::close (fd);
            return -1;
        }

        return fd;
    }

    /** Makes the place's file, readable by all; -1 if it cannot be made there. Never opens what
        is there already (O_EXCL), so that a sticky folder's rules for other users' files do
        not come into it. */
    int makeIn (const juce::File& folder)
    {
        if (! everybodyMayEnter (folder))
            return -1;

        const auto fd = ::open (WriteLock::getFileIn (folder).getFullPathName().toRawUTF8(),
                                O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);

        if (fd >= 0 && ::fchmod (fd, 0644) != 0)
        {
            ::close (fd);
            return -1;
        }

        return fd;
    }

    bool isLockedByAnother (int fd)
    {
        // Shared and at once: it fails only while something holds the lock.
        if (::flock (fd, LOCK_SH | LOCK_NB) == 0)
        {
            ::flock (fd, LOCK_UN);
            return false;
        }

        return errno == EWOULDBLOCK;
    }
}

struct WriteLock::Native
{
    juce::Array<juce::File> folders;
    int fd = -1;
    juce::File taken;
};

WriteLock::WriteLock()
    : WriteLock (getMachineFolders())
{
}

WriteLock::WriteLock (juce::Array<juce::File> folders)
    : native (std::make_unique<Native>())
{
    native->folders = std::move (folders);
}

WriteLock::~WriteLock()
{
    if (native->fd >= 0)
        ::close (native->fd);
}

WriteLock::Taken WriteLock::take()
{
    jassert (native->fd < 0);

    // A running write anywhere comes first: the first usable place is only where a new mark goes.
    if (isHeldByAWrite())
        return Taken::heldByAnother;

    for (auto& folder : native->folders)
    {
        auto fd = openUsable (folder);

        if (fd < 0)
            fd = makeIn (folder);

        if (fd < 0)
            fd = openUsable (folder);   // made by another copy meanwhile

        if (fd < 0)
            continue;

        if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
        {
            ::close (fd);
            return Taken::heldByAnother;
        }

        native->fd = fd;
        native->taken = getFileIn (folder);
        return Taken::yes;
    }

    return Taken::nowhere;
}

InheritedHandle WriteLock::getHandle() const noexcept   { return native->fd; }

bool WriteLock::isHeldByAWrite() const
{
    for (auto& folder : native->folders)
    {
        const auto fd = openUsable (folder);

        if (fd < 0)
            continue;

        // Our own counts as well: this open is a description of its own.
        const auto held = isLockedByAnother (fd);
        ::close (fd);

        if (held)
            return true;
    }

    return false;
}

juce::String WriteLock::describe() const
{
    if (native->fd >= 0)
        return native->taken.getFullPathName();

    for (auto& folder : native->folders)
        if (const auto fd = openUsable (folder); fd >= 0)
        {
            ::close (fd);
            return getFileIn (folder).getFullPathName();
        }

    return "(none yet in " + native->folders.getFirst().getFullPathName() + ")";
}

juce::Array<juce::File> WriteLock::getMachineFolders()
{
    // Machine-wide folders every user may write into, never one of the user's own (TMPDIR,
    // XDG_RUNTIME_DIR): a copy of another user must find the mark.
    return { juce::File ("/run/lock"), juce::File ("/var/tmp"), juce::File ("/tmp") };
}

juce::File WriteLock::getFileIn (const juce::File& folder)
{
    return folder.getChildFile (markName);
}
}

#endif
