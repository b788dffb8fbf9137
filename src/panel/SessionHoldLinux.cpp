/*
 * Outside Windows, forWrite() ignores the component and returns a hold whose isHeld() is always
 * false.
 */
#include "SessionHold.h"

#if ! JUCE_WINDOWS

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    class NoHold : public SessionHold
    {
    public:
        bool isHeld() const override  { return false; }
    };
}

std::unique_ptr<SessionHold> SessionHold::forWrite (juce::Component&)
{
    return std::make_unique<NoHold>();
}
}

#endif
