#include "ScratchFolder.h"

#if ! JUCE_WINDOWS

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{    /** Deletes everything inside the open folder. A link is deleted itself: nothing is followed. */
    void removeContents (int folder)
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
            const auto inner = ::openat (listed, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

            if (inner >= 0)
            {
                removeContents (inner);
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
}

struct ScratchFolder::Native
{
    int folder = -1;                    // the folder as mkdtemp made it

    void close()
    {
        if (folder >= 0)
            ::close (folder);

        folder = -1;
    }

    bool hasGone() const
    {
        struct stat info {};
        return folder < 0 || ::fstat (folder, &info) != 0 || info.st_nlink == 0;
    }
};

ScratchFolder::ScratchFolder()
    : native (std::make_unique<Native>())
{
    make();
}

ScratchFolder::~ScratchFolder()
{
    if (native->folder < 0)
        return;

    removeContents (native->folder);

    // The empty folder itself can only go by its name: only if that still names this folder.
    // rmdir follows no link and takes only an empty folder.
    const auto path = folder.getFullPathName();
    struct stat made {}, named {};

    if (::fstat (native->folder, &made) == 0 && ::lstat (path.toRawUTF8(), &named) == 0 && isSameFile (made, named))
        ::rmdir (path.toRawUTF8());

    native->close();
}

void ScratchFolder::make()
{
    native->close();
    folder = juce::File();

    // The temporary folder (TMPDIR), or /tmp if no folder can be made there.
    for (auto& parent : { juce::File::getSpecialLocation (juce::File::tempDirectory), juce::File ("/tmp") })
    {
        auto pattern = parent.getChildFile ("zem-drum-updater-XXXXXX").getFullPathName().toStdString();

        if (::mkdtemp (pattern.data()) == nullptr)
            continue;

        // Opened at once, and checked to be what mkdtemp made: a folder of our own that only we
        // may use.
        const auto made = ::open (pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info {};

        if (made >= 0 && ::fstat (made, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0)
        {
            native->folder = made;
            folder = juce::File (pattern);
            return;
        }

        if (made >= 0)
            ::close (made);

        // Nothing is left behind; rmdir takes only an empty folder and follows no link.
        ::rmdir (pattern.c_str());
    }
}

bool ScratchFolder::prepare()
{
    if (native->hasGone())
        make();

    return native->folder >= 0;
}

int ScratchFolder::getDescriptor() const noexcept
{
    return native->folder;
}

void ScratchFolder::clear()
{
    if (native->folder >= 0)
        removeContents (native->folder);
}
}

#endif
