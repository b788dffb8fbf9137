// The probe runs beside the message thread: its answer is taken on later ticks, counted when it
// comes, and read for the device that is there but cannot be opened.

#include "support/GapMeter.h"
#include "support/PanelOnFakes.h"
#include "support/StatusLogs.h"
#include "tool/DfuUtilityRunner.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    using ProbeAnswers = PanelOnFakes;

    const juce::String cannotOpenLines = cannotOpenText + cannotOpenRemedyText;
}

TEST_F (ProbeAnswers, HangingProbeKeepsThePanelTickingAndClosable)
{
    midi->names = { "ZEM Drum" };
    setProbe ("hang");

    // The probe never ends by itself: a window, a tick or a close that waited for it would
    // stand still until the probe's timeout at least. So the bounds are that timeout, far above
    // what a loaded machine takes, and each time is printed.
    const auto waitBound = (juce::uint32) DfuUtilityRunner::probeTimeoutMilliseconds;
    const auto start = juce::Time::getMillisecondCounter();
    makePanel();
    const auto opened = juce::Time::getMillisecondCounter() - start;
    std::cout << "the panel opened in " << opened << " ms (bound " << waitBound << " ms)" << std::endl;
    EXPECT_LT (opened, waitBound);                  // the window needs no answer
    EXPECT_TRUE (inspector().probeAnswerPending());

    inspector().startTimers();
    GapMeter meter;
    meter.startTimer (40);
    runLoop (2500);
    meter.stopTimer();

    // Still waiting for the start-up probe's answer, and the message thread never stood still.
    EXPECT_TRUE (inspector().probeAnswerPending());
    EXPECT_EQ (state(), UpdateState::waitingForConnection);
    std::cout << "the longest gap between ticks: " << meter.longest << " ms (bound " << waitBound << " ms)" << std::endl;
    EXPECT_LT (meter.longest, (double) waitBound) << "the message thread stalled for " << meter.longest << " ms";

    // Closed at once, with the tool ended.
    const auto pid = toolRuns().back().pid;
    EXPECT_TRUE (processExists (pid));
    const auto closeStart = juce::Time::getMillisecondCounter();
    panel = nullptr;
    const auto closed = juce::Time::getMillisecondCounter() - closeStart;
    std::cout << "the panel closed in " << closed << " ms (bound " << waitBound << " ms)" << std::endl;
    EXPECT_LT (closed, waitBound);
    EXPECT_FALSE (processExists (pid));
}

TEST_F (ProbeAnswers, LateAnswerCountsOnceWhenItComes)
{
    midi->names = { "ZEM Drum" };
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0);
    ASSERT_EQ (state(), UpdateState::enteringBootloader);

    // A probe that takes 2.5 s: the probe ticks meanwhile neither start another run nor count.
    setProbe ("sleep:2500;exit:74");
    tick (1);
    runLoop (300);                                  // the tool notes its start as it comes up
    const auto runsBefore = countRuns (true);

    for (int i = 0; i < 3; ++i)
    {
        runLoop (600);
        tick (1);
        tick (0);
    }

    EXPECT_EQ (countRuns (true), runsBefore);
    EXPECT_EQ (inspector().probeCount(), 0);

    ASSERT_TRUE (waitUntil ([this] { tick (0); return ! inspector().probeAnswerPending(); }, 3000));
    EXPECT_EQ (inspector().probeCount(), 1);

    // One that never answers is a miss after 5 s, and counts too.
    setProbe ("hang");
    ASSERT_TRUE (probeTick());
    EXPECT_EQ (inspector().probeCount(), 2);
    EXPECT_TRUE (processEnds (toolRuns().back().pid));
}

TEST_F (ProbeAnswers, DeviceInBootloaderModeAppearingAfterStart)
{
    // A device whose update was cut off: no MIDI port, only its bootloader, plugged in later.
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0, 3);
    ASSERT_EQ (state(), UpdateState::waitingForConnection);

    // Probes go on once a second in the first state, with no limit.
    for (int i = 0; i < FirmwareUpdate::probeLimit + 2; ++i)
        ASSERT_TRUE (probeTick());

    EXPECT_EQ (state(), UpdateState::waitingForConnection);
    EXPECT_EQ (inspector().probeCount(), 0);

    setProbe ("id-out;hang");
    ASSERT_TRUE (probeTick());
    tick (0);
    EXPECT_EQ (state(), UpdateState::bootloaderReady);
    EXPECT_TRUE (update().isEnabled());
    tick (0);
    EXPECT_EQ (status(), waitingText + bootloaderText);
    EXPECT_TRUE (midi->sent.empty());
}

TEST_F (ProbeAnswers, DeviceThatCannotBeOpenedIsNamedWhateverTheToolsVersion)
{
    struct Case { const char* version; const char* lines; };

    const Case cases[] = {
        { "0.9 and 0.10, Linux",   "dfu-util: Cannot open DFU device 7f31:0049\\n" },
        { "0.9 and 0.10, Windows", "Cannot open DFU device 7f31:0049\\n" },
        { "0.11, Linux",           "dfu-util: Cannot open DFU device 7f31:0049 found on devnum 7 (LIBUSB_ERROR_ACCESS)\\n" },
        { "0.11, Windows",         "Cannot open DFU device 7f31:0049 found on devnum 3 (LIBUSB_ERROR_NOT_SUPPORTED)\\n" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.version);
        panel = nullptr;
        setProbe (juce::String ("err:") + c.lines + "No DFU capable USB device available\\n;exit:74");
        midi->names = {};
        makePanel();
        ASSERT_TRUE (waitForProbeAnswer());
        tick (0);
        EXPECT_EQ (status(), waitingText + cannotOpenLines);

        // Another device of a different ID, or none: no such line.
        panel = nullptr;
        setProbe ("err:dfu-util: Cannot open DFU device 0483:df11\\nNo DFU capable USB device available\\n;exit:74");
        makePanel();
        ASSERT_TRUE (waitForProbeAnswer());
        tick (0);
        EXPECT_EQ (status(), waitingText);
    }
}

TEST_F (ProbeAnswers, CannotOpenLinesGoOnceTheDeviceOpens)
{
    midi->names = { "ZEM Drum" };
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0);

    setProbe ("err:Cannot open DFU device 7f31:0049\\n;exit:74");
    ASSERT_TRUE (probeTick());
    EXPECT_EQ (status(), connectedLog + cannotOpenLines);
    EXPECT_EQ (state(), UpdateState::enteringBootloader);

    // The driver is installed: the next probe finds the device, the lines go, the update goes on.
    setProbe ("id-out");
    ASSERT_TRUE (probeTick());
    tick (0, 2);
    EXPECT_EQ (state(), UpdateState::bootloaderReady);
    EXPECT_EQ (status(), connectedLog + bootloaderText);
}

TEST_F (ProbeAnswers, LimitReachedWhileTheDeviceCannotBeOpened)
{
    midi->names = { "ZEM Drum" };
    setProbe ("err:Cannot open DFU device 7f31:0049\\n;exit:74");
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0);

    for (int i = 0; i < FirmwareUpdate::probeLimit; ++i)
        ASSERT_TRUE (probeTick());

    EXPECT_EQ (state(), UpdateState::updateFailed);
    tick (0);
    EXPECT_EQ (status(), connectedLog + cannotOpenLines);
    EXPECT_TRUE (waitForStatusChangeFrom (connectedLog + cannotOpenLines, 8000));
    EXPECT_EQ (status(), connectedLog + cannotOpenLines + restartText);
    EXPECT_FALSE (status().contains (noBootloaderText));
}
}

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    /** The pids of the children the fake tool left behind (keep-pipe), as its log notes them. */
    std::vector<int> childPids (const juce::File& log)
    {
        std::vector<int> pids;

        for (auto& line : juce::StringArray::fromLines (log.loadFileAsString()))
            if (line.startsWith ("child="))
                pids.push_back (line.fromFirstOccurrenceOf ("=", false, false).getIntValue());

        return pids;
    }
}

TEST_F (ProbeAnswers, EndingAProbeEndsWhatTheToolStarted)
{
    // A wrapper: its child does the work (here it only holds the output for a minute).
    setProbe ("keep-pipe:60000;id-out;hang");
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    ASSERT_TRUE (inspector().bootloaderDetected());

    const auto children = childPids (toolLog.getFile());
    ASSERT_EQ (children.size(), 1u) << toolLog.getFile().loadFileAsString();
    EXPECT_TRUE (processEnds (children[0], 6000)) << "the tool's child outlived the probe";
}

TEST_F (ProbeAnswers, UpdateComesOnlyOnceTheProbeThatSawTheDeviceHasEnded)
{
    // On every tick from the start to the click: UPDATE on, and the click line shown, only
    // while no probe is still there to hold the device.
    setProbe ("id-out;hang");
    makePanel();

    int ticksWithUpdate = 0;
    const auto ready = waitUntil ([&]
    {
        tick (0);
        const auto enabled = update().isEnabled();

        EXPECT_FALSE (enabled && inspector().probeRunning()) << "UPDATE on while the probe has not ended";
        EXPECT_EQ (enabled, status().contains (clickUpdateText)) << status();

        ticksWithUpdate += enabled ? 1 : 0;
        return ticksWithUpdate >= 3;
    }, 8000);

    ASSERT_TRUE (ready);
    EXPECT_EQ (state(), UpdateState::bootloaderReady);
}

TEST_F (ProbeAnswers, SeveralDrumsInBootloaderModeAreNamedAndNotCounted)
{
    struct Case { const char* version; const char* line; };

    const Case cases[] = {
        { "0.9 to 0.11",   "err:dfu-util: More than one DFU capable USB device found! Try `--list' and specify the serial number or disconnect all but one device\\n;exit:74" },
        { "before 0.8",    "err:dfu-util: More than one DFU capable USB device found, you might try `--list' and then disconnect all but one device\\n;exit:3" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.version);
        panel = nullptr;
        midi->sent.clear();

        // Before the request: the port is listed, but two drums are in bootloader mode already.
        midi->names = { "ZEM Drum" };
        setProbe (c.line);
        makePanel();
        ASSERT_TRUE (waitForProbeAnswer());
        tick (0);

        EXPECT_TRUE (inspector().severalDrumsFound());
        EXPECT_EQ (status(), waitingText + severalDrumsText);
        EXPECT_TRUE (midi->sent.empty()) << "a request would restart one more";
        EXPECT_FALSE (update().isEnabled());

        for (int i = 0; i < 3; ++i)
        {
            ASSERT_TRUE (probeTick());
            tick (0);
            EXPECT_TRUE (midi->sent.empty());
            EXPECT_EQ (status(), waitingText + severalDrumsText);
        }

        // After the request: such answers are no misses, and the line stands under the log.
        midi->names.clear();
        setProbe ("exit:74");
        ASSERT_TRUE (probeTick());
        tick (0);
        ASSERT_EQ (state(), UpdateState::waitingForConnection);
        midi->names = { "ZEM Drum" };
        tick (0, 2);
        ASSERT_EQ (state(), UpdateState::enteringBootloader);
        ASSERT_EQ (midi->sent.size(), 1u);

        setProbe (c.line);
        const auto before = inspector().probeCount();

        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE (probeTick());

        tick (0);
        EXPECT_EQ (inspector().probeCount(), before);
        EXPECT_EQ (status(), waitingText + connectedText + severalDrumsText);
        EXPECT_FALSE (update().isEnabled());

        // One is unplugged: the next probe finds the other, and the update goes on by itself.
        setProbe ("id-out");
        ASSERT_TRUE (probeTick());
        tick (0, 2);
        EXPECT_FALSE (inspector().severalDrumsFound());
        EXPECT_EQ (state(), UpdateState::bootloaderReady);
        EXPECT_EQ (status(), waitingText + connectedText + bootloaderText);
        EXPECT_TRUE (update().isEnabled());
        EXPECT_EQ (midi->sent.size(), 1u);
    }
}
}
