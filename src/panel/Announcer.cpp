/*
 * Supplies the default Announcer, which passes each text and its priority straight to JUCE's
 * AccessibilityHandler::postAnnouncement. createSystemAnnouncer returns a new one, owned by the
 * caller.
 */
#include "Announcer.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    class SystemAnnouncer : public Announcer
    {
    public:
        SystemAnnouncer() = default;

        void announce (const juce::String& text, Priority priority) override
        {
            juce::AccessibilityHandler::postAnnouncement (text, priority);
        }

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SystemAnnouncer)
    };
}

std::unique_ptr<Announcer> Announcer::createSystemAnnouncer()
{
    return std::make_unique<SystemAnnouncer>();
}
}
