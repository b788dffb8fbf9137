#include "WriteLock.h"

#if JUCE_WINDOWS

#include <windows.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
struct WriteLock::Native
{
    HANDLE file = INVALID_HANDLE_VALUE;
};

WriteLock::WriteLock()
    : native (std::make_unique<Native>())
{
    // No sharing: while this handle, or the tool's inherited copy of it, is open, every other
    // open of the file fails with a sharing violation.
    native->file = CreateFileW (getFile().getFullPathName().toWideCharPointer(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

WriteLock::~WriteLock()
{
    if (native->file != INVALID_HANDLE_VALUE)
        CloseHandle (native->file);
}

bool WriteLock::isTaken() const noexcept                { return native->file != INVALID_HANDLE_VALUE; }
InheritedHandle WriteLock::getHandle() const noexcept   { return isTaken() ? native->file : nullptr; }

bool WriteLock::isHeldByAWrite()
{
    const auto file = CreateFileW (getFile().getFullPathName().toWideCharPointer(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);

    if (file != INVALID_HANDLE_VALUE)
    {
        CloseHandle (file);
        return false;
    }

    return GetLastError() == ERROR_SHARING_VIOLATION;
}

juce::File WriteLock::getFile()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ZEM-Drum-Firmware-Updater-write.lock");
}
}

#endif
