#include "ScratchFolder.h"

#if ! JUCE_WINDOWS

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    /** Deletes everything inside the open folder. A link is deleted itself: nothing is followed. */
    void removeContentsOf (int folder)
    {
        // A descriptor of its own for the listing, so that the folder's is left as it was.
        const auto listed = ::openat (folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (listed < 0)
            return;

        auto* listing = ::fdopendir (listed);

        if (listing == nullptr)
        {
            ::close (listed);
            return;
        }

        std::vector<std::string> names;

        while (auto* entry = ::readdir (listing))
            if (std::string name (entry->d_name); name != "." && name != "..")
                names.push_back (name);

        for (auto& name : names)
        {
            struct stat info {};

            if (::fstatat (listed, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;

            if (! S_ISDIR (info.st_mode))
            {
                ::unlinkat (listed, name.c_str(), 0);
                continue;
            }

            // Should the name have become a link meanwhile, this open fails and nothing is followed.
            const auto inner = ::openat (listed, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);

            if (inner >= 0)
            {
                removeContentsOf (inner);
                ::close (inner);
            }

            ::unlinkat (listed, name.c_str(), AT_REMOVEDIR);
        }

        ::closedir (listing);
    }

    bool isSameFile (const struct stat& a, const struct stat& b)
    {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }

    /** True if the open folder is empty once the image's copy, if it is all there is, has
        been removed; anything else in it stays. */
    bool isEmptyButForTheCopy (int folder)
    {
        const auto listed = ::openat (folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (listed < 0)
            return false;

        auto* listing = ::fdopendir (listed);

        if (listing == nullptr)
        {
            ::close (listed);
            return false;
        }

        std::vector<std::string> names;

        while (auto* entry = ::readdir (listing))
            if (std::string name (entry->d_name); name != "." && name != "..")
                names.push_back (name);

        struct stat info {};
        const auto onlyTheCopy = names.size() == 1 && names.front() == ScratchFolder::imageCopyName
                                  && ::fstatat (listed, ScratchFolder::imageCopyName, &info, AT_SYMLINK_NOFOLLOW) == 0
                                  && S_ISREG (info.st_mode) && ::unlinkat (listed, ScratchFolder::imageCopyName, 0) == 0;
        ::closedir (listing);
        return names.empty() || onlyTheCopy;
    }

    /** The empty folder itself can only go by its name: only if that still names this folder.
        rmdir follows no link and takes only an empty folder.
    */
    bool removeByName (int folder, const juce::File& path)
    {
        struct stat made {}, named {};
        const auto* name = path.getFullPathName().toRawUTF8();
        return ::fstat (folder, &made) == 0 && ::lstat (name, &named) == 0 && isSameFile (made, named)
                && ::rmdir (name) == 0;
    }
}

ScratchFolder::~ScratchFolder()
{
    if (descriptor < 0)
        return;

    removeContents();
    removeByName (descriptor, folder);
    close();
}

void ScratchFolder::close()
{
    if (descriptor >= 0)
        ::close (descriptor);

    descriptor = -1;
}

bool ScratchFolder::isOpen() const noexcept
{
    return descriptor >= 0;
}

bool ScratchFolder::hasGone() const
{
    struct stat info {};
    return descriptor < 0 || ::fstat (descriptor, &info) != 0 || info.st_nlink == 0;
}

void ScratchFolder::removeContents()
{
    removeContentsOf (descriptor);
}

void ScratchFolder::make()
{
    close();
    folder = juce::File();

    for (auto& parent : getParentFolders())
    {
        auto pattern = parent.getChildFile (juce::String (namePrefix) + "XXXXXX").getFullPathName().toStdString();

        if (::mkdtemp (pattern.data()) == nullptr)
            continue;

        // Opened at once, and checked to be what mkdtemp made: a folder of our own that only we
        // may use. Each tool run started from here is handed it (ToolChild), and with it the
        // lock, for as long as it runs; nothing else the program starts inherits it.
        const auto made = ::open (pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info {};

        if (made >= 0 && ::fstat (made, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0
             && ::flock (made, LOCK_EX | LOCK_NB) == 0)
        {
            // Another start's removeLeftovers may have taken it before the lock: then it has gone.
            if (::fstat (made, &info) == 0 && info.st_nlink > 0)
            {
                descriptor = made;
                folder = juce::File (pattern);
                return;
            }
        }

        if (made >= 0)
            ::close (made);

        // Nothing is left behind; rmdir takes only an empty folder and follows no link.
        ::rmdir (pattern.c_str());
    }
}

bool ScratchFolder::removeIfLeftOver (const juce::File& candidate)
{
    // Ours: a folder (not a link), this user's, for nobody else; and held by nobody: the lock
    // is free only once the program that made it and every tool it started have ended.
    const auto found = ::open (candidate.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);

    if (found < 0)
        return false;

    struct stat info {};
    const auto removed = ::fstat (found, &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::geteuid()
                          && (info.st_mode & 077) == 0 && ::flock (found, LOCK_EX | LOCK_NB) == 0
                          && isEmptyButForTheCopy (found) && removeByName (found, candidate);
    ::close (found);
    return removed;
}
}

#endif
