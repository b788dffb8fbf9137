// The probe runs beside the message thread: its answer is taken on later ticks, counted when it
// comes, and read for the device that is there but cannot be opened.

#include "support/PanelOnFakes.h"
#include "support/StatusLogs.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    using ProbeAnswers = PanelOnFakes;

    const juce::String cannotOpenLines = cannotOpenText + cannotOpenRemedyText;

    /** A message-thread timer of the test's own that notes the longest wait between two calls. */
    struct GapMeter : public juce::Timer
    {
        void timerCallback() override
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();

            if (last > 0)
                longest = juce::jmax (longest, now - last);

            last = now;
        }

        double last = 0, longest = 0;
    };
}

TEST_F (ProbeAnswers, HangingProbeKeepsThePanelTickingAndClosable)
{
    midi->names = { "ZEM Drum" };
    setProbe ("hang");

    const auto start = juce::Time::getMillisecondCounter();
    makePanel();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1000u);    // the window needs no answer

    inspector().startTimers();
    GapMeter meter;
    meter.startTimer (40);
    runLoop (2500);
    meter.stopTimer();

    // Still waiting for the start-up probe's answer, and the message thread never stood still.
    EXPECT_TRUE (inspector().probeAnswerPending());
    EXPECT_EQ (state(), MainComponent::waitingForConnection);
    EXPECT_LT (meter.longest, 1000.0) << "the message thread stalled for " << meter.longest << " ms";

    // Closed at once, with the tool ended.
    const auto pid = toolRuns().back().pid;
    const auto closeStart = juce::Time::getMillisecondCounter();
    panel = nullptr;
    EXPECT_LT (juce::Time::getMillisecondCounter() - closeStart, 1000u);
    EXPECT_FALSE (processExists (pid));
}

TEST_F (ProbeAnswers, LateAnswerCountsOnceWhenItComes)
{
    midi->names = { "ZEM Drum" };
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0);
    ASSERT_EQ (state(), MainComponent::enteringBootloader);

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
    ASSERT_EQ (state(), MainComponent::waitingForConnection);

    // Probes go on once a second in the first state, with no limit.
    for (int i = 0; i < MainComponent::probeLimit + 2; ++i)
        ASSERT_TRUE (probeTick());

    EXPECT_EQ (state(), MainComponent::waitingForConnection);
    EXPECT_EQ (inspector().probeCount(), 0);

    setProbe ("id-out;hang");
    ASSERT_TRUE (probeTick());
    tick (0);
    EXPECT_EQ (state(), MainComponent::bootloaderReady);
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
    EXPECT_EQ (state(), MainComponent::enteringBootloader);

    // The driver is installed: the next probe finds the device, the lines go, the update goes on.
    setProbe ("id-out");
    ASSERT_TRUE (probeTick());
    tick (0, 2);
    EXPECT_EQ (state(), MainComponent::bootloaderReady);
    EXPECT_EQ (status(), connectedLog + bootloaderText);
}

TEST_F (ProbeAnswers, LimitReachedWhileTheDeviceCannotBeOpened)
{
    midi->names = { "ZEM Drum" };
    setProbe ("err:Cannot open DFU device 7f31:0049\\n;exit:74");
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0);

    for (int i = 0; i < MainComponent::probeLimit; ++i)
        ASSERT_TRUE (probeTick());

    EXPECT_EQ (state(), MainComponent::updateFailed);
    tick (0);
    EXPECT_EQ (status(), connectedLog + cannotOpenLines);
    EXPECT_TRUE (waitForStatusChangeFrom (connectedLog + cannotOpenLines, 8000));
    EXPECT_EQ (status(), connectedLog + cannotOpenLines + restartText);
    EXPECT_FALSE (status().contains (noBootloaderText));
}
}
