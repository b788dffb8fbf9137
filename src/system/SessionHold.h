#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        While one lives, the system is asked not to sleep and not to end the session: held for
        the whole of a firmware write, since a write cut off by sleep, a log-off or a shut-down
        can leave the device without working firmware.

        Linux: a logind block inhibitor for "sleep:shutdown", through the system bus; its file
        descriptor is closed with the hold. Windows: the thread's execution state keeps the
        machine awake (ES_CONTINUOUS | ES_SYSTEM_REQUIRED), and a shutdown block reason names the
        write on the window. Where the system has none of this (no bus, no logind), the hold is
        empty and the write goes on without it, silently.

        Message thread only.
    */
    class SessionHold
    {
    public:
        virtual ~SessionHold() = default;

        /** Takes the hold for a write shown in this window (its top-level window names it). */
        static std::unique_ptr<SessionHold> forWrite (juce::Component& window);

        /** True if the system has granted it. */
        virtual bool isHeld() const = 0;

        /** The reason given to the system. */
        static inline const juce::String reason { "Writing the ZEM Drum's firmware. Wait until it is done." };
    };
}
