// The dfu-util runs through the panel: what a probe finds, how long it may take, what is left
// behind, the flashing run's guards, the end of the panel during a run, and a run that cannot be
// set up.

#include "support/GapMeter.h"
#include "support/PanelOnFakes.h"
#include "support/StatusLogs.h"
#include "tool/WriteLock.h"

#include <dlfcn.h>
#include <filesystem>
#include <map>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    using ToolRuns = PanelOnFakes;

    int lastPid (const std::vector<ToolRun>& runs)
    {
        return runs.empty() ? 0 : runs.back().pid;
    }

    /** What a running process has open: its descriptors' numbers, each with what it names. */
    std::map<int, juce::String> openDescriptors (int pid)
    {
        std::map<int, juce::String> open;

        // Every entry, links to what has no path (a socket) too.
        for (const auto& entry : std::filesystem::directory_iterator ("/proc/" + std::to_string (pid) + "/fd"))
        {
            char target[4096] = {};
            const auto length = ::readlink (entry.path().c_str(), target, sizeof (target) - 1);
            open[std::stoi (entry.path().filename().string())] = juce::String::fromUTF8 (target, (int) juce::jmax ((ssize_t) 0, length));
        }

        return open;
    }

    bool sameFile (const juce::String& a, const juce::String& b)
    {
        struct stat first {}, second {};
        return ::stat (a.toRawUTF8(), &first) == 0 && ::stat (b.toRawUTF8(), &second) == 0
                && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }
}

TEST_F (ToolRuns, WhatAProbeCountsAsTheDevice)
{
    struct Case { const char* probe; bool found; };

    const Case cases[] = {
        { "id-out",                                                 true  },
        { "id-err",                                                 true  },
        { "out:Found DFU: [7f31:0049]\\nID 7f31:0049 in a line\\n", true  },   // 0.9 and 0.10
        { "out:Device ID 7f31:0049\\n;exit:74",                     true  },   // "-v" already there
        { "out:Device id 7F31:0049\\n",                             false },
        { "err:dfu-util: No DFU capable USB device available\\n;exit:74", false },
        { "exit:0",                                                 false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.probe);
        panel = nullptr;
        setProbe (c.probe);
        makePanel();
        ASSERT_TRUE (waitForProbeAnswer());
        EXPECT_EQ (inspector().bootloaderDetected(), c.found);
        EXPECT_TRUE (inspector().hasProbeProcess());
    }
}

TEST_F (ToolRuns, ProbeEndsTheRunOnceTheIdHasCome)
{
    // Like the real tool: the ID line, then a read-out of the whole flash into "-v".
    setProbe ("id-out;sleep:300;upload;hang");
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());

    EXPECT_TRUE (inspector().bootloaderDetected());
    auto runs = toolRuns();
    ASSERT_EQ (runs.size(), 1u);
    EXPECT_TRUE (processEnds (runs[0].pid));

    // Once the device has been seen, probes start no run: no answer is awaited.
    tick (1);
    tick (1);
    EXPECT_FALSE (inspector().probeAnswerPending());
    EXPECT_EQ (toolRuns().size(), 1u);
}

TEST_F (ToolRuns, ProbeThatHangsCountsAsAMiss)
{
    midi->names = { "ZEM Drum" };
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0);

    setProbe ("hang");
    ASSERT_TRUE (probeTick());

    EXPECT_FALSE (inspector().bootloaderDetected());
    EXPECT_EQ (inspector().probeCount(), 1);
    EXPECT_TRUE (processEnds (lastPid (toolRuns())));

    // A slow answer within the limit still counts.
    setProbe ("sleep:1500;id-err;hang");
    ASSERT_TRUE (probeTick());
    EXPECT_TRUE (inspector().bootloaderDetected());
    EXPECT_TRUE (processEnds (lastPid (toolRuns())));
}

TEST_F (ToolRuns, NothingTheToolDropsIsLeftBehind)
{
    const auto programFolder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    const auto startFolder = juce::File::getCurrentWorkingDirectory();

    // The probe writes its read-out into "-v" in its working folder; the real tool then finds
    // it there on the next probe and stops.
    midi->names = { "ZEM Drum" };
    setProbe ("upload;exit:74");
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0);

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (probeTick());

    // Each probe's leftovers go at once: no copy of the device's flash stays anywhere.
    const auto scratch = inspector().toolWorkingFolder();
    ASSERT_GE (countRuns (true), 2);
    EXPECT_TRUE (scratch.isDirectory());
    EXPECT_FALSE (scratch.getChildFile ("-v").exists());
    EXPECT_FALSE (programFolder.getChildFile ("-v").exists());
    EXPECT_FALSE (startFolder.getChildFile ("-v").exists());

    panel = nullptr;
    EXPECT_FALSE (scratch.exists());
    EXPECT_EQ (juce::File::getCurrentWorkingDirectory(), startFolder);
}

TEST_F (ToolRuns, UpdateClickedBeforeBootloaderMode)
{
    midi->names = { "ZEM Drum" };
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0, 2);

    // UPDATE is off while no run could start: a click there does nothing, and shows no box.
    EXPECT_FALSE (update().isEnabled());
    clickUpdate();
    EXPECT_TRUE (warnings->isEmpty());
    EXPECT_FALSE (inspector().flashingRunStarted());

    // When the device does come up, UPDATE is on for the click the text asks for.
    setProbe ("id-out");
    ASSERT_TRUE (probeTick());
    tick (0, 2);
    EXPECT_EQ (status(), waitingText + connectedText + bootloaderText);
    EXPECT_TRUE (update().isEnabled());

    setFlash ("written");
    clickUpdate();
    EXPECT_TRUE (inspector().flashingRunStarted());
    ASSERT_TRUE (waitUntil ([this] { tick (0); return state() == UpdateState::finished; }, 5000));
    EXPECT_EQ (countRuns (false), 1);
}

TEST_F (ToolRuns, OneFlashingRunPerStart)
{
    reachBootloaderMode ({ "ZEM Drum" }, "id-out");
    tick (0);

    setFlash ("sleep:800;written");
    clickUpdate();
    tick (0);
    ASSERT_EQ (state(), UpdateState::updating);

    // Picking in the selector no longer brings UPDATE back, and clicks start nothing.
    inspector().deviceSelector().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_FALSE (update().isEnabled());
    panel->buttonClicked (&update());

    // A second run started by that click would have been followed instead, and logged too.
    ASSERT_TRUE (waitUntil ([this] { tick (0); return state() == UpdateState::finished; }, 5000));
    EXPECT_EQ (countRuns (false), 1);

    // After the end: a run started by this click would hang, and closing would ask.
    setFlash ("hang");
    panel->buttonClicked (&update());
    EXPECT_TRUE (inspector().mayClose());
    EXPECT_TRUE (warnings->isEmpty());
}

TEST_F (ToolRuns, ThePanelsEndLeavesAWriteRunning)
{
    // The tool goes on past the panel's end only if nothing ended it: it then leaves a sign.
    const juce::TemporaryFile sign;
    setProbe ("id-out");
    setFlash ("out:Download\\t[=   ] 4%;sleep:1000;touch:" + sign.getFile().getFullPathName() + ";hang");
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0, 2);
    clickUpdate();
    tick (0);
    ASSERT_EQ (state(), UpdateState::updating);

    // The tool notes its start as it comes up.
    ASSERT_TRUE (waitUntil ([this] { return countRuns (false) == 1; }, 3000));
    const auto pid = lastPid (toolRuns());
    ASSERT_TRUE (processExists (pid));

    // Only the user's stop ends a write: not the panel's end, nor the program's.
    panel = nullptr;
    EXPECT_TRUE (waitUntilNoted ("the write went on past the panel's end", [&sign] { return sign.getFile().existsAsFile(); }, 5000));
    ::kill (pid, SIGKILL);
}

TEST_F (ToolRuns, ResultDueAfterThePanelIsGoneDoesNothing)
{
    setProbe ("id-out");
    setFlash ("exit:1");
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0, 2);
    clickUpdate();
    ASSERT_TRUE (waitUntil ([this] { tick (0); return state() == UpdateState::finished; }, 5000));

    // The failure's text is still due: the button is still on, the text still the run's (no
    // message is handled from here to the panel's end, so it cannot come in between).
    ASSERT_EQ (status(), waitingText + bootloaderText + progressText);
    ASSERT_TRUE (update().getToggleState());
    const auto sent = midi->sent.size();
    const auto runs = toolRuns().size();

    panel = nullptr;

    // Past the time the failure was due: nothing is sent, asked or run. A call on the panel
    // that is gone would be a use-after-free, which the sanitized build of these tests reports.
    runLoop (FirmwareUpdate::failureDelayMilliseconds + 300);
    EXPECT_EQ (midi->sent.size(), sent);
    EXPECT_TRUE (warnings->isEmpty());
    EXPECT_EQ (toolRuns().size(), runs);
}

TEST_F (ToolRuns, TicksKeepComingWhileTheToolIsSilent)
{
    setProbe ("id-out");
    setFlash ("out:Erase\\t[     ]  0%;sleep:3000;out:\\nDownload done.\\n;exit:0");
    makePanel();
    inspector().startTimers();
    ASSERT_TRUE (waitUntilNoted ("UPDATE on, on the panel's own timers",
                                 [this] { return update().isEnabled(); }, 6000));
    clickUpdate();
    ASSERT_TRUE (inspector().flashingRunStarted());

    GapMeter meter;
    meter.startTimer (40);
    ASSERT_TRUE (waitUntil ([this] { return state() == UpdateState::finished; }, 8000));
    meter.stopTimer();

    // Waiting on the silent tool would stall it for the whole 3 s; half of that tells the two
    // apart on a loaded machine.
    std::cout << "the longest gap between ticks: " << meter.longest << " ms (bound 1500 ms)" << std::endl;
    EXPECT_LT (meter.longest, 1500.0) << "the message thread stalled for " << meter.longest << " ms";
    EXPECT_EQ (state(), UpdateState::finished);
}

TEST_F (ToolRuns, AFailedSetupCallReadsAsAToolThatCannotStart)
{
    if (juce::SystemStats::getEnvironmentVariable ("ZEM_FAIL_SPAWN_CALL", {}).isEmpty())
        GTEST_SKIP() << "needs fail_spawn_setup.so preloaded (ctest -R SpawnSetup.posix)";

    setProbe ("id-out");
    makePanel();
    tick (0);
    EXPECT_TRUE (inspector().toolCannotStart());
    EXPECT_EQ (status(), waitingText + toolCannotStartText);
    EXPECT_TRUE (toolRuns().empty());
}

TEST_F (ToolRuns, TheToolInheritsItsThreeDescriptorsAndTheMarkOfTheWrite)
{
    // The panel has more open than that: JUCE's socket pair and single-instance lock, the
    // tool's reading end. A probe gets its three and the scratch folder's lock; the write gets
    // the mark of a running write at 3 before the folder (and a granted session hold at 4; no
    // bus here).
    ::setenv ("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zem-no-system-bus", 1);
    midi->names = { "ZEM Drum" };
    setProbe ("id-out;hang");
    makePanel();
    ASSERT_TRUE (waitUntil ([this] { return countRuns (true) == 1; }, 3000));
    const auto probe = openDescriptors (lastPid (toolRuns()));
    EXPECT_EQ (probe.size(), 4u);
    EXPECT_EQ (probe.count (0) + probe.count (1) + probe.count (2) + probe.count (3), 4u);
    EXPECT_EQ (probe.at (0), "/dev/null");
    EXPECT_TRUE (probe.at (1).startsWith ("pipe:") && probe.at (1) == probe.at (2)) << probe.at (1);

    ASSERT_TRUE (waitForProbeAnswer());
    tick (0, 2);
    ASSERT_EQ (state(), UpdateState::bootloaderReady);
    setFlash ("hang");
    clickUpdate();
    ASSERT_TRUE (waitUntil ([this] { return countRuns (false) == 1; }, 3000));
    const auto writer = lastPid (toolRuns());
    const auto write = openDescriptors (writer);

    EXPECT_EQ (write.size(), 5u);
    EXPECT_EQ (write.at (0), "/dev/null");
    EXPECT_TRUE (write.at (1).startsWith ("pipe:") && write.at (1) == write.at (2)) << write.at (1);
    EXPECT_TRUE (sameFile ("/proc/" + juce::String (writer) + "/fd/3", WriteLock().describe()))
        << write.at (3) << " is not " << WriteLock().describe();

    // The program's own copy is gone already: the mark is the tool's alone, and goes with it.
    EXPECT_TRUE (WriteLock().isHeldByAWrite());
    *keepUpdatingAnswer = false;
    EXPECT_FALSE (inspector().mayClose());          // answered with the stop: the window closes by itself
    EXPECT_TRUE (panel->writeWasStopped());
    panel = nullptr;
    EXPECT_TRUE (waitUntil ([writer] { return ! processExists (writer); }, 3000));
    EXPECT_FALSE (WriteLock().isHeldByAWrite());
    ::unsetenv ("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST_F (ToolRuns, NoThreadLeftStartsNoTool)
{
    // Run by ctest with fail_spawn_setup.so preloaded (SpawnSetup.pthread_create): from the
    // click on no thread can be made, as under a pids limit. No abort, no tool run: the panel
    // names the tool as one that cannot be started.
    auto* failThreads = reinterpret_cast<void (*) (int)> (::dlsym (RTLD_DEFAULT, "zem_fail_threads"));

    if (failThreads == nullptr)
        GTEST_SKIP() << "needs fail_spawn_setup.so preloaded (ctest -R SpawnSetup.pthread_create)";

    reachBootloaderMode ({ "ZEM Drum" }, "id-out");
    tick (0);
    ASSERT_TRUE (update().isEnabled());
    setFlash ("written");

    failThreads (1);
    clickUpdate();
    tick (0);
    failThreads (0);

    EXPECT_EQ (countRuns (false), 0);
    EXPECT_TRUE (inspector().toolCannotStart());
    EXPECT_FALSE (inspector().flashingRunStarted() && inspector().state() == UpdateState::updating);
    tick (0);
    EXPECT_EQ (status(), waitingText + connectedText + bootloaderModeText + toolCannotStartText);

    // A probe that cannot get its thread is no run either.
    failThreads (1);
    tick (1);
    failThreads (0);
    EXPECT_EQ (countRuns (true), 2);
    EXPECT_TRUE (inspector().toolCannotStart());
}

TEST_F (ToolRuns, AnEarlierCopysWriteStartsNoRunUntilItHasEnded)
{
    // The mark of a running write, held as an earlier copy's tool would hold it.
    auto earlierWrite = std::make_unique<WriteLock>();
    ASSERT_EQ (earlierWrite->take(), WriteLock::Taken::yes);
    midi->names = { "ZEM Drum" };
    setProbe ("id-out");
    makePanel();
    tick (0);
    EXPECT_EQ (status(), waitingText + earlierWriteText);

    for (int i = 0; i < 3; ++i)
    {
        tick (1);
        tick (0, 3);
    }

    runLoop (200);
    EXPECT_TRUE (toolRuns().empty());
    EXPECT_EQ (midi->sent.size(), 0u);
    EXPECT_EQ (status(), waitingText + earlierWriteText);

    // Ended: the update begins as at any start.
    earlierWrite = nullptr;
    tick (1);
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0);
    EXPECT_EQ (countRuns (true), 1);
    EXPECT_EQ (state(), UpdateState::bootloaderReady);
}
}
