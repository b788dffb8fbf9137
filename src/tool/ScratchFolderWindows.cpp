#include "ScratchFolder.h"

#if JUCE_WINDOWS

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>

#include <string_view>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    /** Deletes everything inside the folder. A link or junction is deleted itself: nothing is
        followed.
    */
    void removeContentsOf (const juce::String& folder)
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
                    removeContentsOf (entry.path);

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

    enum class FolderHolds { nothing, onlyTheCopy, more };

    /** Read through the folder's own handle: opened without sharing, it cannot be opened again
        for a listing by its name. */
    FolderHolds whatFolderHolds (HANDLE folder)
    {
        alignas (8) char buffer[4096];
        auto kind = FileIdBothDirectoryRestartInfo;
        auto holds = FolderHolds::nothing;

        for (;;)
        {
            if (! ::GetFileInformationByHandleEx (folder, kind, buffer, sizeof (buffer)))
                return ::GetLastError() == ERROR_NO_MORE_FILES ? holds : FolderHolds::more;

            kind = FileIdBothDirectoryInfo;

            for (auto* entry = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*> (buffer);;
                 entry = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*> (reinterpret_cast<char*> (entry) + entry->NextEntryOffset))
            {
                const std::wstring_view name (entry->FileName, entry->FileNameLength / sizeof (WCHAR));
                const auto plainFile = (entry->FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;

                if (name != L"." && name != L"..")
                {
                    if (holds == FolderHolds::nothing && plainFile
                         && juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) name.data()),
                                          name.size()) == ScratchFolder::imageCopyName)
                        holds = FolderHolds::onlyTheCopy;
                    else
                        return FolderHolds::more;
                }

                if (entry->NextEntryOffset == 0)
                    break;
            }
        }
    }

    /** True if the open file's owner is the user this program runs as. */
    bool isOwnedByThisUser (HANDLE file)
    {
        HANDLE token = nullptr;

        if (! ::OpenProcessToken (::GetCurrentProcess(), TOKEN_QUERY, &token))
            return false;

        DWORD size = 0;
        ::GetTokenInformation (token, TokenUser, nullptr, 0, &size);
        juce::HeapBlock<char> user (size, true);
        const auto haveUser = size > 0 && ::GetTokenInformation (token, TokenUser, user.getData(), size, &size);
        ::CloseHandle (token);

        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;

        if (! haveUser || ::GetSecurityInfo (file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                             nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
            return false;

        const auto same = owner != nullptr && ::EqualSid (owner, reinterpret_cast<TOKEN_USER*> (user.getData())->User.Sid);
        ::LocalFree (descriptor);
        return same;
    }
}

ScratchFolder::~ScratchFolder()
{
    if (handle == nullptr)
        return;

    removeContents();
    close();

    // A tool just ended may still hold the folder for a moment.
    for (int i = 0; i < 20 && ! ::RemoveDirectoryW (folder.getFullPathName().toWideCharPointer()); ++i)
        juce::Thread::sleep (50);
}

void ScratchFolder::close()
{
    // Held open without FILE_SHARE_DELETE: while it is, the folder can be neither renamed nor
    // removed, so its path keeps naming the folder that was made (Windows has no fchdir).
    if (handle != nullptr)
        ::CloseHandle (handle);

    handle = nullptr;
}

bool ScratchFolder::isOpen() const noexcept
{
    return handle != nullptr;
}

bool ScratchFolder::hasGone() const
{
    // The open handle keeps it from going.
    return handle == nullptr;
}

void ScratchFolder::removeContents()
{
    removeContentsOf (folder.getFullPathName());
}

void ScratchFolder::make()
{
    close();
    folder = juce::File();

    // The user's own temporary folder (GetTempPath), which only the user may write into.
    const auto temp = getParentFolders().getFirst();
    juce::Random random;

    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto candidate = temp.getChildFile (namePrefix + juce::String::toHexString (random.nextInt64()));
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
            handle = made;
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

bool ScratchFolder::removeIfLeftOver (const juce::File& candidate)
{
    // Opened with no sharing at all, and for deleting: that fails while anything else has the
    // folder open, the program that made it (its handle) or a tool still running in it (its
    // working folder). A link or junction is opened itself and then refused.
    const auto path = candidate.getFullPathName();
    const auto found = ::CreateFileW (path.toWideCharPointer(), DELETE | READ_CONTROL | FILE_LIST_DIRECTORY, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);

    if (found == INVALID_HANDLE_VALUE)
        return false;

    BY_HANDLE_FILE_INFORMATION info {};
    FILE_DISPOSITION_INFO disposition { TRUE };

    const auto ours = ::GetFileInformationByHandle (found, &info)
                       && (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY
                       && isOwnedByThisUser (found);
    auto holds = ours ? whatFolderHolds (found) : FolderHolds::more;

    // The image's copy a killed write was given goes with its folder (a plain file: a link
    // would have been listed as a reparse point).
    if (holds == FolderHolds::onlyTheCopy)
        holds = ::DeleteFileW ((path + "\\" + ScratchFolder::imageCopyName).toWideCharPointer()) ? whatFolderHolds (found)
                                                                                                  : FolderHolds::more;

    // Deleted as the handle closes; the system itself refuses a folder that is not empty.
    const auto removed = holds == FolderHolds::nothing
                          && ::SetFileInformationByHandle (found, FileDispositionInfo, &disposition, sizeof (disposition));
    ::CloseHandle (found);
    return removed;
}
}

#endif
