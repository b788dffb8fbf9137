#include "WriteLock.h"

#if JUCE_WINDOWS

#include <windows.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    // One name for every session and user of the machine.
    constexpr auto markName = L"Global\\ZEM-Drum-Firmware-Updater-write";

    /** True for an answer that says the name is there: ours, another user's that we may not
        open, or another kind of object by that name (a squatter: it makes us wait). */
    bool namesSomething (DWORD error)
    {
        return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_HANDLE;
    }
}

struct WriteLock::Native
{
    HANDLE event = nullptr;
};

WriteLock::WriteLock()
    : native (std::make_unique<Native>())
{
}

WriteLock::~WriteLock()
{
    if (native->event != nullptr)
        CloseHandle (native->event);
}

WriteLock::Taken WriteLock::take()
{
    jassert (native->event == nullptr);

    // The object lives while any handle to it is open: this one, and the tool's inherited copy.
    const auto event = CreateEventW (nullptr, TRUE, FALSE, markName);
    const auto error = GetLastError();

    if (event == nullptr)
        return namesSomething (error) ? Taken::heldByAnother : Taken::nowhere;

    if (error == ERROR_ALREADY_EXISTS)
    {
        CloseHandle (event);
        return Taken::heldByAnother;
    }

    native->event = event;
    return Taken::yes;
}

InheritedHandle WriteLock::getHandle() const noexcept   { return native->event; }

bool WriteLock::isHeldByAWrite() const
{
    const auto event = OpenEventW (SYNCHRONIZE, FALSE, markName);

    if (event != nullptr)
    {
        CloseHandle (event);
        return true;
    }

    return namesSomething (GetLastError());
}

juce::String WriteLock::describe() const
{
    return juce::String (markName);
}
}

#endif
