#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** Says a text to the user's screen reader: JUCE's announcement by default. */
    class Announcer
    {
    public:
        using Priority = juce::AccessibilityHandler::AnnouncementPriority;

        virtual ~Announcer() = default;

        virtual void announce (const juce::String& text, Priority priority) = 0;

        /** Posts the announcements to the system's screen reader, where there is one. */
        static std::unique_ptr<Announcer> createSystemAnnouncer();
    };
}
