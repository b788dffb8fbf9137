// The write holds sleep and shut-down off where logind answers on the system bus, and goes on
// without a hold where none does. test_logind_hold.py runs the first road against a mock logind
// on a private system bus (ZEM_TEST_LOGIND=mock); every other run meets no bus.

#include "EndToEndFixture.h"
#include "LogindInhibitors.h"
#include "system/SessionHold.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    bool holdsTheWrite (const std::vector<LogindInhibitor>& inhibitors)
    {
        for (auto& inhibitor : inhibitors)
            if (inhibitor.what == "sleep:shutdown" && inhibitor.who == "ZEM Drum Firmware Updater"
                 && inhibitor.why == SessionHold::reason && inhibitor.mode == "block")
                return true;

        return false;
    }
}

TEST_F (EndToEnd, WriteHoldsSleepAndShutdownOffWhereLogindAnswers)
{
    const auto withLogind = juce::SystemStats::getEnvironmentVariable ("ZEM_TEST_LOGIND", {}) == "mock";

    // Never the machine's own bus: the mock's, or none at all.
    if (! withLogind)
        ::setenv ("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zem-no-system-bus", 1);

    std::vector<LogindInhibitor> inhibitors;
    ASSERT_EQ (listLogindInhibitors (inhibitors), withLogind);
    EXPECT_FALSE (holdsTheWrite (inhibitors));

    // Block 0 is erased slowly, so the write lasts long enough to look.
    EmulatedZemDrum::setFault ("slowerase:1500");
    reachBootloaderMode();
    clickUpdate();
    tick (0);
    ASSERT_EQ (state(), UpdateState::updating);

    if (withLogind)
    {
        const auto clicked = juce::Time::getMillisecondCounter();
        EXPECT_TRUE (waitUntil ([&] { tick (0); return listLogindInhibitors (inhibitors) && holdsTheWrite (inhibitors); }, 5000));
        std::cout << "inhibitor held " << (juce::Time::getMillisecondCounter() - clicked)
                  << " ms after the click (bound 5000 ms)" << std::endl;
        EXPECT_EQ (state(), UpdateState::updating);
    }

    ASSERT_TRUE (waitForOutcome (30000));
    EXPECT_EQ (state(), UpdateState::updateSucceeded);
    EXPECT_TRUE (drum.received() == payload());

    if (withLogind)
    {
        const auto ended = juce::Time::getMillisecondCounter();
        EXPECT_TRUE (waitUntil ([&] { return listLogindInhibitors (inhibitors) && ! holdsTheWrite (inhibitors); }, 5000));
        std::cout << "inhibitor released " << (juce::Time::getMillisecondCounter() - ended)
                  << " ms after the write's end (bound 5000 ms)" << std::endl;
    }

    ::unsetenv ("DBUS_SYSTEM_BUS_ADDRESS");
}
}
