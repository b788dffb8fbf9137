// Updates that go wrong on the device's side, with the real dfu-util meeting the emulator's faults.

#include "EndToEndFixture.h"
#include "support/GapMeter.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    /** The gap meter, driving the panel like its real timers as it goes (the tests' own ticks
        note every state the panel passes). */
    struct PanelDriver : public GapMeter
    {
        std::function<void (int)> tickPanel;
        int calls = 0;

        void timerCallback() override
        {
            GapMeter::timerCallback();
            tickPanel (0);

            if (++calls % 25 == 0)
                tickPanel (1);
        }
    };
}

TEST_F (EndToEnd, DeviceThatWillNotOpenRunsIntoTheProbeLimit)
{
    // The bootloader is up but the tool cannot open it (Linux: no permission on its USB device;
    // Windows: no WinUSB driver).
    EmulatedZemDrum::setFault ("open");

    midi->names = { EmulatedZemDrum::portName };
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0);
    ASSERT_TRUE (waitUntil ([this] { return drum.isInBootloader(); }, 2000));

    // Each tick of timer 1 runs the real tool once.
    for (int i = 1; i < FirmwareUpdate::probeLimit; ++i)
    {
        tick (0);
        ASSERT_TRUE (probeTick());
    }

    // Bootloader mode is there, only the driver or the permission is missing: the status says so.
    EXPECT_EQ (state(), UpdateState::enteringBootloader);
    EXPECT_EQ (status(), connectedLog + cannotOpenText + cannotOpenRemedyText);
    ASSERT_TRUE (probeTick());
    EXPECT_EQ (state(), UpdateState::updateFailed);

    EXPECT_EQ (drum.countRuns (true), FirmwareUpdate::probeLimit + 1);     // with the start-up probe
    EXPECT_TRUE (drum.requestLog().isEmpty());                           // never opened
    EXPECT_FALSE (inspector().toolWorkingFolder().getChildFile ("-v").exists());

    waitForResult (false);
    EXPECT_EQ (status(), connectedLog + cannotOpenText + cannotOpenRemedyText + restartText);
    EXPECT_EQ (drum.countRuns (false), 0);
}

namespace
{
    /** The failure text with the cause the tool's output showed. */
    juce::String failedTextWith (const juce::String& cause)
    {
        return "Firmware update failed.\n" + cause + restartText;
    }

    struct DownloadFaultCase
    {
        const char* name;
        const char* fault;
        bool unplugged;     // else refused: the device stays in bootloader mode, in dfuERROR
    };

    void PrintTo (const DownloadFaultCase& c, std::ostream* os)     { *os << c.fault; }
}

class DownloadFault : public EndToEnd,
                      public ::testing::WithParamInterface<DownloadFaultCase>
{
};

TEST_P (DownloadFault, EndsInFailureWithItsCause)
{
    // Block 3 of the image goes wrong: dfu-util 0.11 stops there and exits non-zero, and its
    // output says whether the device refused the block or went away.
    const auto& fault = GetParam();
    reachBootloaderMode();
    EmulatedZemDrum::setFault (fault.fault);
    flash();

    EXPECT_EQ (state(), UpdateState::updateFailed);
    EXPECT_EQ (drum.isInBootloader(), ! fault.unplugged);
    EXPECT_EQ (drum.dfuState(), fault.unplugged ? "dfuIDLE" : "dfuERROR");
    EXPECT_EQ (drum.received().getSize(), 3u * 1024u);      // the blocks before the fault
    EXPECT_FALSE (drum.wasReset());

    waitForResult (false);
    EXPECT_EQ (status(), progressLog + failedTextWith (fault.unplugged ? causeDisconnectedText : causeRefusedText));
    EXPECT_EQ (statesSeen.count (UpdateState::updateSucceeded), 0u);
    EXPECT_EQ (drum.countRuns (false), 1);
}

INSTANTIATE_TEST_SUITE_P (EndToEnd, DownloadFault,
                          ::testing::Values (DownloadFaultCase { "Stall", "stall:3", false },
                                             DownloadFaultCase { "ErrWrite", "errwrite:3", false },
                                             DownloadFaultCase { "Unplug", "unplug:3", true },
                                             DownloadFaultCase { "UnplugBeforeItsStatus", "cutoff:3", true },
                                             DownloadFaultCase { "UnplugWhileItAnswers", "cutoffio:3", true }),
                          [] (const auto& p) { return std::string (p.param.name); });

namespace
{
    struct ResetRoad
    {
        const char* name;
        const char* fault;
        bool written;       // what the device says after the download: image taken or not
    };

    void PrintTo (const ResetRoad& road, std::ostream* os)          { *os << road.fault; }
}

class ResetRoads : public EndToEnd,
                   public ::testing::WithParamInterface<ResetRoad>
{
};

TEST_P (ResetRoads, TheVerdictFollowsTheDeviceNotTheReset)
{
    // The whole image goes into the device each time and the reset takes it out of DFU mode;
    // dfu-util 0.11 exits 251 (the reset found the device gone), 74 (it was seen gone, or the
    // device asked for the reset itself), or 0 although manifestation ended in dfuERROR.
    const auto& road = GetParam();
    reachBootloaderMode();
    EmulatedZemDrum::setFault (road.fault);
    flash();

    EXPECT_TRUE (drum.received() == payload());
    EXPECT_EQ (drum.file ("reset").loadFileAsString(), "reset\n");
    EXPECT_FALSE (drum.isInBootloader());
    EXPECT_EQ (state(), road.written ? UpdateState::updateSucceeded : UpdateState::updateFailed);

    waitForResult (road.written);
    EXPECT_EQ (status(), progressLog + (road.written ? completeText : failedTextWith (causeRefusedText)));
    EXPECT_EQ (statesSeen.count (road.written ? UpdateState::updateFailed : UpdateState::updateSucceeded), 0u);
    EXPECT_EQ (drum.countRuns (false), 1);
}

INSTANTIATE_TEST_SUITE_P (EndToEnd, ResetRoads,
                          ::testing::Values (ResetRoad { "ResetFindsItGone", "resetnotfound", true },
                                             ResetRoad { "ResetSeesItGone", "resetnodevice", true },
                                             ResetRoad { "DeviceAsksForTheReset", "waitreset", true },
                                             ResetRoad { "ManifestationFails", "manifesterror", false }),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST_F (EndToEnd, RestartAfterAFailedUpdateFlashesTheDeviceStillInBootloader)
{
    reachBootloaderMode();
    EmulatedZemDrum::setFault ("stall:3");
    flash();
    ASSERT_EQ (state(), UpdateState::updateFailed);
    ASSERT_EQ (drum.dfuState(), "dfuERROR");

    // As the failure text asks: the program starts again, with the machine still in its
    // bootloader and so without its MIDI port.
    ::unsetenv ("ZEM_EMU_FAULT");
    panel = nullptr;
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    EXPECT_TRUE (inspector().bootloaderDetected());         // found by the start-up probe

    tick (0);
    ASSERT_EQ (state(), UpdateState::bootloaderReady);
    EXPECT_TRUE (update().isEnabled());

    flash();
    EXPECT_EQ (state(), UpdateState::updateSucceeded);
    EXPECT_TRUE (drum.received() == payload());
    EXPECT_TRUE (drum.wasReset());
}

TEST_F (EndToEnd, SilentEraseKeepsTheMessageThreadGoing)
{
    reachBootloaderMode();

    // Block 0 keeps the device busy for 3 s; the tool prints nothing meanwhile.
    constexpr int eraseMilliseconds = 3000;
    EmulatedZemDrum::setFault ("slowerase:" + juce::String (eraseMilliseconds));

    PanelDriver driver;
    driver.tickPanel = [this] (int timerID) { tick (timerID); };
    driver.startTimer (40);

    const auto start = juce::Time::getMillisecondCounter();
    clickUpdate();
    ASSERT_TRUE (waitUntil ([this] { return outcomeDecided() || state() == UpdateState::finished; }, 20000));
    const auto runTime = juce::Time::getMillisecondCounter() - start;
    driver.stopTimer();

    EXPECT_GE (runTime, (juce::uint32) eraseMilliseconds);
    // A message thread that waited on the tool would stand still for the whole erase; a loaded
    // machine may hold it up for a moment: half the erase tells the two apart.
    std::cout << "the longest gap between ticks: " << driver.longest << " ms (bound " << eraseMilliseconds / 2 << " ms)\n";
    EXPECT_LT (driver.longest, eraseMilliseconds / 2.0) << "the message thread stood still for " << driver.longest << " ms during the erase";
    EXPECT_TRUE (drum.requestLog().contains ("state=dfuDNBUSY"));

    EXPECT_EQ (statesSeen.count (UpdateState::updateSucceeded), 1u);
    EXPECT_TRUE (drum.received() == payload());
    EXPECT_TRUE (drum.wasReset());
}
}
