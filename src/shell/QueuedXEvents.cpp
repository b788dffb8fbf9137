#if defined (__linux__)
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "QueuedXEvents.h"

#if JUCE_LINUX
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
QueuedXEvents::QueuedXEvents()
{
   #if JUCE_LINUX
    startTimer (40);
   #endif
}

QueuedXEvents::~QueuedXEvents()
{
    stopTimer();
}

void QueuedXEvents::timerCallback()
{
   #if JUCE_LINUX
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

    if (display == nullptr)
        return;

    auto* x11 = juce::X11Symbols::getInstance();
    bool waiting = false;

    // QueuedAfterReading: also what libxcb has read from the socket and not yet handed to
    // Xlib's queue; it reads what the socket holds, never waiting.
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        waiting = x11->xEventsQueued (display, QueuedAfterReading) > 0;
    }

    // JUCE's own handler for the display's socket, as if it had become readable.
    if (waiting)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (x11->xConnectionNumber (display));
   #endif
}
}
