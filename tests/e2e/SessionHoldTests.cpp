// The write holds sleep, shut-down and the lid off where logind answers on the system bus, and
// goes on without a hold where none does; the hold, handed to the tool, lasts as long as the tool
// runs, also when the program is killed meanwhile; what a log-off sends to every process of the
// session does not end the tool. test_logind_hold.py runs the roads with a hold against a mock
// logind on a private system bus (ZEM_TEST_LOGIND=mock); every other run meets no bus.

#include "EndToEndFixture.h"
#include "LogindInhibitors.h"
#include "system/SessionHold.h"

#include <csignal>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    bool holdsTheWrite (const std::vector<LogindInhibitor>& inhibitors)
    {
        for (auto& inhibitor : inhibitors)
            if (inhibitor.what == "sleep:shutdown:handle-lid-switch" && inhibitor.who == "ZEM Drum Firmware Updater"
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
    clickAndAwaitTheWrite();
    ASSERT_FALSE (HasFatalFailure());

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

TEST_F (EndToEnd, KilledMidWriteTheToolKeepsTheHold)
{
    // test_logind_hold.py runs this with the mock logind, and reads what it prints: once the
    // write is under way and held, the test program kills itself, as SIGKILL ends the program;
    // the script then watches the inhibitor and the drum.
    if (juce::SystemStats::getEnvironmentVariable ("ZEM_TEST_LOGIND", {}) != "mock")
        GTEST_SKIP() << "needs the mock logind of test_logind_hold.py";

    EmulatedZemDrum::setFault ("slowerase:3000");
    reachBootloaderMode();
    clickAndAwaitTheWrite();
    ASSERT_FALSE (HasFatalFailure());

    std::vector<LogindInhibitor> inhibitors;
    ASSERT_TRUE (waitUntil ([&] { tick (0); return listLogindInhibitors (inhibitors) && holdsTheWrite (inhibitors); }, 5000));
    ASSERT_TRUE (waitUntil ([this] { return drum.countRuns (false) == 1; }, 5000));

    // The drum's store is the script's to read and remove.
    std::cout << "drum store: " << drum.file ("received").getParentDirectory().getFullPathName() << std::endl
              << "tool pid: " << drum.toolRuns().back().pid << std::endl
              << "killing the program mid-write" << std::endl;
    ::raise (SIGKILL);
}

TEST_F (EndToEnd, TheSessionsSignalsToTheToolLeaveTheWriteGoing)
{
    // A log-off with logind's KillUserProcesses=yes sends SIGTERM to every process of the
    // session, a closed terminal SIGHUP, Ctrl+C SIGINT: sent to the tool's own group mid-write,
    // none ends it. The drum ends written and reset.
    ::setenv ("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zem-no-system-bus", 1);
    EmulatedZemDrum::setFault ("slowerase:1500");
    reachBootloaderMode();
    clickUpdate();
    tick (0);
    ASSERT_EQ (state(), UpdateState::updating);
    ASSERT_TRUE (waitUntil ([this] { return drum.countRuns (false) == 1; }, 5000));
    const auto tool = drum.toolRuns().back().pid;

    for (auto signalNumber : { SIGTERM, SIGINT, SIGHUP })
        ASSERT_EQ (::kill (-tool, signalNumber), 0) << "no group " << tool;

    tick (0);
    EXPECT_EQ (state(), UpdateState::updating);
    const auto signalled = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (waitForOutcome (30000));
    std::cout << "the write ended " << (juce::Time::getMillisecondCounter() - signalled)
              << " ms after the signals (bound 30000 ms)" << std::endl;

    EXPECT_EQ (state(), UpdateState::updateSucceeded);
    EXPECT_TRUE (drum.received() == payload());
    EXPECT_TRUE (drum.wasReset());
    ::unsetenv ("DBUS_SYSTEM_BUS_ADDRESS");
}
}
