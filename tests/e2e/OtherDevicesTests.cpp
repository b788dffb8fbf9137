// Other DFU devices on the same computer: the panel's dfu-util runs name the ZEM Drum, so another
// product's bootloader is never opened, and two ZEM Drums are never guessed between.

#include "EndToEndFixture.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
TEST_F (EndToEnd, ForeignDfuDeviceIsNeverOpenedAndTheFlashGoesIntoTheZemDrum)
{
    // Another product's bootloader (0483:df11), plugged in before the program starts.
    auto foreign = drum.attach ("foreign");
    foreign.plugIn();

    reachBootloaderMode();
    ASSERT_TRUE (inspector().bootloaderDetected());

    flash();
    EXPECT_EQ (state(), MainComponent::updateSucceeded);
    EXPECT_TRUE (drum.received() == payload());
    EXPECT_TRUE (drum.wasReset());

    // Every run of the tool, the start-up probe's too, left the foreign device alone.
    EXPECT_GE (drum.countRuns (true), 2);
    EXPECT_FALSE (foreign.wasOpened()) << foreign.requestLog();
    EXPECT_FALSE (foreign.sawTransfers());
    EXPECT_TRUE (foreign.isInBootloader());
    EXPECT_FALSE (foreign.wasReset());
}

TEST_F (EndToEnd, TwoZemDrumsInBootloaderModeAreNeitherTakenNorWritten)
{
    // A second ZEM Drum comes up in bootloader mode with the first.
    auto second = drum.attach ("zem");
    drum.restartsWithThisOne (second);

    midi->names = { EmulatedZemDrum::portName };
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    tickAndNote (0);
    ASSERT_EQ (state(), MainComponent::enteringBootloader);
    ASSERT_TRUE (waitUntil ([&] { return drum.isInBootloader() && second.isInBootloader(); }, 2000));

    // dfu-util refuses to pick one: each probe misses.
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE (runOneProbe());
        EXPECT_EQ (state(), MainComponent::enteringBootloader);
        EXPECT_FALSE (inspector().bootloaderDetected());
    }

    EXPECT_TRUE (second.wasOpened());                       // it was on the bus, and seen there
    EXPECT_FALSE (drum.sawTransfers());
    EXPECT_FALSE (second.sawTransfers());
    EXPECT_FALSE (drum.wasReset());
    EXPECT_FALSE (second.wasReset());
    EXPECT_EQ (drum.countRuns (false), 0);
}
}
