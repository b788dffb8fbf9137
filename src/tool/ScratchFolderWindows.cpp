#include "ScratchFolder.h"

#if JUCE_WINDOWS

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    /** Deletes everything inside the folder. A link or junction is deleted itself: nothing is
        followed.
    */
    void removeContents (const juce::String& folder)
    {
        struct Entry { juce::String path; DWORD attributes; };
        std::vector<Entry> entries;

        WIN32_FIND_DATAW found {};
        const auto search = ::FindFirstFileW ((folder + "\\*").toWideCharPointer(), &found);

        if (search == INVALID_HANDLE_VALUE)
            return;

        do
        {
            const juce::String name (found.cFileName);

            if (name != "." && name != "..")
                entries.push_back ({ folder + "\\" + name, found.dwFileAttributes });
        }
        while (::FindNextFileW (search, &found));

        ::FindClose (search);

        for (auto& entry : entries)
        {
            const auto* path = entry.path.toWideCharPointer();
            const auto isLink = (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;

            if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            {
                if (! isLink)
                    removeContents (entry.path);

                ::RemoveDirectoryW (path);
            }
            else
            {
                if (! isLink && (entry.attributes & FILE_ATTRIBUTE_READONLY) != 0)
                    ::SetFileAttributesW (path, entry.attributes & ~(DWORD) FILE_ATTRIBUTE_READONLY);

                ::DeleteFileW (path);
            }
        }
    }
}

struct ScratchFolder::Native
{
    // Held open without FILE_SHARE_DELETE: while it is, the folder can be neither renamed nor
    // removed, so its path keeps naming the folder that was made (Windows has no fchdir).
    HANDLE folder = INVALID_HANDLE_VALUE;
};

ScratchFolder::ScratchFolder()
    : native (std::make_unique<Native>())
{
    make();
}

ScratchFolder::~ScratchFolder()
{
    if (native->folder == INVALID_HANDLE_VALUE)
        return;

    removeContents (folder.getFullPathName());
    ::CloseHandle (native->folder);

    // A tool just ended may still hold the folder for a moment.
    for (int i = 0; i < 20 && ! ::RemoveDirectoryW (folder.getFullPathName().toWideCharPointer()); ++i)
        juce::Thread::sleep (50);
}

void ScratchFolder::make()
{
    // The user's own temporary folder (GetTempPath), which only the user may write into.
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    juce::Random random;

    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto candidate = temp.getChildFile ("zem-drum-updater-" + juce::String::toHexString (random.nextInt64()));
        const auto* path = candidate.getFullPathName().toWideCharPointer();

        // Fails if anything at all has that name already, a link included; then another name.
        if (! ::CreateDirectoryW (path, nullptr))
        {
            if (::GetLastError() == ERROR_ALREADY_EXISTS)
                continue;

            return;
        }

        const auto made = ::CreateFileW (path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                         nullptr);

        BY_HANDLE_FILE_INFORMATION info {};

        if (made != INVALID_HANDLE_VALUE
             && ::GetFileInformationByHandle (made, &info)
             && (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY)
        {
            native->folder = made;
            folder = candidate;
            return;
        }

        if (made != INVALID_HANDLE_VALUE)
            ::CloseHandle (made);

        // What was made here is not left behind: RemoveDirectoryW takes only an empty folder,
        // and a link itself, never what it points at.
        ::RemoveDirectoryW (path);
        return;
    }
}

bool ScratchFolder::prepare()
{
    if (native->folder == INVALID_HANDLE_VALUE)
        make();

    return native->folder != INVALID_HANDLE_VALUE;
}

void ScratchFolder::clear()
{
    if (native->folder != INVALID_HANDLE_VALUE)
        removeContents (folder.getFullPathName());
}
}

#endif
