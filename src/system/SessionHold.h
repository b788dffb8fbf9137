#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "tool/ToolChild.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        While one lives, the system is asked not to sleep and not to end the session: held for
        the whole of a firmware write, since a write cut off by sleep, a log-off or a shut-down
        can leave the device without working firmware.

        Linux: a logind block inhibitor for "sleep:shutdown:handle-lid-switch" (where logind
        refuses the lid, "sleep:shutdown"), through the system bus, asked on a thread of its own (the write waits for the answer, hasAnswered())
        with libsystemd loaded only then (dlopen: an idle program maps none of it). The
        inhibitor lasts while any copy of its descriptor is open: the program closes its own
        with the hold, and the write's tool is handed one (handleForTheTool), so that the hold
        lasts until the tool ends, also when the program has gone before. Windows: the thread's
        execution state keeps the machine awake (ES_CONTINUOUS | ES_SYSTEM_REQUIRED), and a
        shutdown block reason names the write on the window; neither can be handed on. Where the
        system has none of this (no bus, no logind), the hold is empty and the write goes on
        without it, silently.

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

        /** True once the system has answered, granted or not (where there is no system bus,
            at once). The write waits for this, at most answerWaitMilliseconds. */
        virtual bool hasAnswered() const = 0;

        /** What to hand on to the write's tool, valid while the hold lives; waits at most this
            long for the system's answer. Empty if there is nothing to hand on (no answer yet,
            none granted, or a system whose hold cannot be handed on).
        */
        virtual std::optional<InheritedHandle> handleForTheTool (int waitMilliseconds) = 0;

        /** The reason given to the system. */
        static inline const juce::String reason { "Writing the ZEM Drum's firmware. Wait until it is done." };

        /** How long the write's start waits for the system's answer, to hand the hold on (the
            status says so: holdWaitText). A logind that answers at all answers well within it;
            without an answer by then, the write goes on without the hold. */
        static constexpr int answerWaitMilliseconds = 10000;
    };
}
