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
    juce::File folderOfLocks()
    {
        for (auto* name : { "XDG_RUNTIME_DIR", "TMPDIR" })
        {
            const auto path = juce::SystemStats::getEnvironmentVariable (name, {});

            if (juce::File::isAbsolutePath (path) && juce::File (path).isDirectory())
                return juce::File (path);
        }

        return juce::File ("/tmp");
    }

    /** The file, opened without following a link; -1 unless it is the user's own plain file. */
    int openLockFile (int flags)
    {
        const auto fd = ::open (WriteLock::getFile().getFullPathName().toRawUTF8(),
                                flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);

        if (fd < 0)
            return -1;

        struct stat info {};

        // Someone else's file (in a shared /tmp) could be held for ever to keep us waiting.
        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_uid != ::geteuid())
        {
            ::close (fd);
            return -1;
        }

        return fd;
    }
}

struct WriteLock::Native
{
    int fd = -1;
};

WriteLock::WriteLock()
    : native (std::make_unique<Native>())
{
    const auto fd = openLockFile (O_RDWR | O_CREAT);

    if (fd < 0)
        return;

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
        return;
    }

    native->fd = fd;
}

WriteLock::~WriteLock()
{
    if (native->fd >= 0)
        ::close (native->fd);
}

bool WriteLock::isTaken() const noexcept                { return native->fd >= 0; }
InheritedHandle WriteLock::getHandle() const noexcept   { return native->fd; }

bool WriteLock::isHeldByAWrite()
{
    const auto fd = openLockFile (O_RDONLY);

    if (fd < 0)
        return false;

    // Shared and at once: it fails only while a write holds the lock.
    const auto held = ::flock (fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close (fd);
    return held;
}

juce::File WriteLock::getFile()
{
    return folderOfLocks().getChildFile ("ZEM-Drum-Firmware-Updater-write-" + juce::String ((int) ::geteuid()) + ".lock");
}
}

#endif
