#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        On Linux, hands JUCE the X events that wait in Xlib's (or libxcb's) own queue, every
        40 ms; elsewhere it does nothing.

        JUCE 7.0.5 reads X events only when the display's socket becomes readable. An Xlib call
        that waits for a reply on the message thread (painting, asking for the focus or the
        pointer) takes whatever events came meanwhile off the socket into those queues, where
        they wait for the next byte on the socket. Where nothing else happens on the display (no window manager),
        a close request that came at that moment was never acted on.
    */
    class QueuedXEvents : private juce::Timer
    {
    public:
        QueuedXEvents();
        ~QueuedXEvents() override;

    private:
        void timerCallback() override;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QueuedXEvents)
    };
}
