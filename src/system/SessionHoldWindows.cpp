#include "SessionHold.h"

#if JUCE_WINDOWS

#include <windows.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    // The execution state is the calling thread's (the message thread's): it is cleared there
    // too. The block reason belongs to the window, and shows in the list Windows gives at a
    // log-off or shut-down while the program refuses it.
    class WriteHold : public SessionHold
    {
    public:
        explicit WriteHold (HWND windowToName)
            : awake (SetThreadExecutionState (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0),
              window (windowToName)
        {
            if (window != nullptr && ! ShutdownBlockReasonCreate (window, SessionHold::reason.toWideCharPointer()))
                window = nullptr;
        }

        ~WriteHold() override
        {
            if (window != nullptr && IsWindow (window))
                ShutdownBlockReasonDestroy (window);

            if (awake)
                SetThreadExecutionState (ES_CONTINUOUS);
        }

        bool isHeld() const override  { return awake; }

        // Both are set at once.
        bool hasAnswered() const override  { return true; }

        // The execution state is this thread's and the block reason this window's: nothing a
        // tool could hold for us.
        std::optional<InheritedHandle> handleForTheTool (int) override  { return {}; }

    private:
        const bool awake;
        HWND window;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WriteHold)
    };
}

std::unique_ptr<SessionHold> SessionHold::forWrite (juce::Component& window)
{
    JUCE_ASSERT_MESSAGE_THREAD
    HWND handle = nullptr;

    if (auto* topLevel = window.getTopLevelComponent())
        if (auto* peer = topLevel->getPeer())
            handle = static_cast<HWND> (peer->getNativeHandle());

    return std::make_unique<WriteHold> (handle);
}
}

#endif
