// The probe that finds the bootloader: the real dfu-util would read the device's whole flash
// out after its ID line, so the panel must end it there and keep nothing of it.

#include "EndToEndFixture.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
TEST_F (EndToEnd, ProbeEndsAtTheIdLineAndTheFlashStillSucceeds)
{
    // 256 blocks of 10 s each: a full read-out would take over forty minutes, and even the first
    // block longer than the bound below, which leaves a loaded machine room to start the tool.
    EmulatedZemDrum::setUploadDelay (10000);

    midi->names = { EmulatedZemDrum::portName };
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0);
    ASSERT_TRUE (waitUntil ([this] { return drum.isInBootloader(); }, 2000));

    const auto start = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (probeTick());
    const auto elapsed = juce::Time::getMillisecondCounter() - start;

    ASSERT_TRUE (inspector().bootloaderDetected());
    std::cout << "the probe took " << elapsed << " ms (bound 5000 ms)" << std::endl;
    EXPECT_LT (elapsed, 5000u);

    auto runs = drum.toolRuns();
    ASSERT_EQ (runs.size(), 2u);                            // the start-up probe and this one
    EXPECT_TRUE (runs.back().isProbe());
    EXPECT_TRUE (processEnds (runs.back().pid));

    // Nothing of the read-out is kept, neither where the tool ran nor beside the program.
    EXPECT_FALSE (inspector().toolWorkingFolder().getChildFile ("-v").exists());
    EXPECT_FALSE (programFolder().getChildFile ("-v").exists());

    // The kill lands a few requests after the ID line: before the tool's first UPLOAD, or after
    // it, with the device left mid-upload. Either way the device is not in error.
    const auto left = drum.dfuState();
    SCOPED_TRACE ("the probe left the device in " + left);
    EXPECT_TRUE (left == "dfuIDLE" || left == "dfuUPLOAD-IDLE");

    tick (0);
    ASSERT_EQ (state(), UpdateState::bootloaderReady);
    flash();
    EXPECT_EQ (state(), UpdateState::updateSucceeded);
    EXPECT_TRUE (drum.received() == payload());
    EXPECT_TRUE (drum.wasReset());
}

TEST_F (EndToEnd, FlashingStartsCleanOnADeviceLeftMidUpload)
{
    // The device is in bootloader mode from the start, with a read-out cut off halfway.
    drum.file ("present").create();
    ASSERT_EQ (drum.interruptAReadOut (programFolder().getChildFile ("dfu-util")), "dfuUPLOAD-IDLE");

    // The start-up probe finds it (and is ended mid-upload itself); then another read-out is cut
    // off halfway, so that the flashing run surely meets a stale upload.
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    ASSERT_TRUE (inspector().bootloaderDetected());
    ASSERT_EQ (drum.interruptAReadOut (programFolder().getChildFile ("dfu-util")), "dfuUPLOAD-IDLE");
    tick (0);
    ASSERT_EQ (state(), UpdateState::bootloaderReady);

    flash();
    EXPECT_EQ (state(), UpdateState::updateSucceeded);
    EXPECT_TRUE (drum.received() == payload());

    // The tool aborted the stale upload before its first block.
    const auto log = drum.requestLog();
    const auto abort = log.lastIndexOf ("ABORT ");
    EXPECT_GE (abort, 0);
    EXPECT_LT (abort, log.indexOf ("DNLOAD "));
}
}
