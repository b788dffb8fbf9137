// Other DFU devices on the same computer: the panel's dfu-util runs name the ZEM Drum, so another
// product's bootloader is never opened, and two ZEM Drums are never guessed between: the user is
// told to leave only one connected.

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
    EXPECT_EQ (state(), UpdateState::updateSucceeded);
    EXPECT_TRUE (drum.received() == payload());
    EXPECT_TRUE (drum.wasReset());

    // Every run of the tool, the start-up probe's too, left the foreign device alone.
    EXPECT_GE (drum.countRuns (true), 2);
    EXPECT_FALSE (foreign.wasOpened()) << foreign.requestLog();
    EXPECT_FALSE (foreign.sawTransfers());
    EXPECT_TRUE (foreign.isInBootloader());
    EXPECT_FALSE (foreign.wasReset());
}

TEST_F (EndToEnd, TwoZemDrumsInBootloaderModeAreNamedThenTheOneLeftIsWritten)
{
    // A second ZEM Drum comes up in bootloader mode with the first.
    auto second = drum.attach ("zem");
    drum.restartsWithThisOne (second);

    midi->names = { EmulatedZemDrum::portName };
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0);
    ASSERT_EQ (state(), UpdateState::enteringBootloader);
    ASSERT_TRUE (waitUntil ([&] { return drum.isInBootloader() && second.isInBootloader(); }, 2000));
    const auto bothUp = juce::Time::getMillisecondCounter();

    // dfu-util refuses to pick one: the first probe after that says so, and it is named at once.
    ASSERT_TRUE (runOneProbe());
    const auto named = juce::Time::getMillisecondCounter() - bothUp;
    EXPECT_EQ (status(), waitingText + connectedText + severalDrumsText);
    std::cout << "two drums named " << named << " ms after both came up (bound 6000 ms, the issue's aim 2000 ms)" << std::endl;
    EXPECT_LT (named, 6000u);

    // Such probes are no misses, and UPDATE stays off.
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE (runOneProbe());
        EXPECT_EQ (state(), UpdateState::enteringBootloader);
        EXPECT_TRUE (inspector().severalDrumsFound());
        EXPECT_FALSE (update().isEnabled());
    }

    EXPECT_EQ (inspector().probeCount(), 0);
    EXPECT_EQ (drum.restartRequests, 1);
    EXPECT_TRUE (second.wasOpened());                       // it was on the bus, and seen there
    EXPECT_FALSE (drum.sawTransfers());
    EXPECT_FALSE (second.sawTransfers());
    EXPECT_EQ (drum.countRuns (false), 0);

    // One is unplugged: the update goes on by itself, into the one left, byte for byte.
    ASSERT_TRUE (second.file ("present").deleteFile());
    ASSERT_TRUE (runOneProbe());
    tick (0);
    ASSERT_EQ (state(), UpdateState::bootloaderReady);
    EXPECT_EQ (status(), waitingText + connectedText + bootloaderText);
    ASSERT_TRUE (waitUntil ([this] { tick (0); return update().isEnabled(); }, 6000));

    flash();
    EXPECT_EQ (state(), UpdateState::updateSucceeded);
    EXPECT_TRUE (drum.received() == payload());
    EXPECT_FALSE (second.sawTransfers());
    EXPECT_EQ (second.received().getSize(), 0u);
    EXPECT_EQ (drum.restartRequests, 1);
}

TEST_F (EndToEnd, SecondZemDrumAtTheClickIsNamedAndTheUpdateIsNotUsedUp)
{
    // A second ZEM Drum comes into bootloader mode after UPDATE came on, before the click.
    auto second = drum.attach ("zem");
    reachBootloaderMode();
    ASSERT_TRUE (waitUntil ([this] { tick (0); return update().isEnabled(); }, 6000));
    second.plugIn();

    // dfu-util refuses before it opens either: nothing written, the several-drums line, and
    // back to waiting for one drum in bootloader mode.
    clickUpdate();
    const auto clicked = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (waitUntil ([this] { tick (0); return state() == UpdateState::enteringBootloader; }, 10000));
    std::cout << "back to waiting " << (juce::Time::getMillisecondCounter() - clicked)
              << " ms after the click (bound 10000 ms)" << std::endl;
    tick (0);
    EXPECT_EQ (status(), waitingText + connectedText + severalDrumsText);
    EXPECT_FALSE (update().isEnabled());
    EXPECT_FALSE (inspector().progressBar().isVisible());
    EXPECT_EQ (drum.countRuns (false), 1);
    EXPECT_EQ (drum.received().getSize(), 0u);
    EXPECT_EQ (second.received().getSize(), 0u);
    EXPECT_FALSE (drum.requestLog().contains ("DNLOAD "));
    EXPECT_FALSE (second.requestLog().contains ("DNLOAD "));

    // While both are there the probes keep naming them.
    ASSERT_TRUE (runOneProbe());
    EXPECT_EQ (status(), waitingText + connectedText + severalDrumsText);
    EXPECT_FALSE (update().isEnabled());

    // The second unplugged: UPDATE comes on again and the next click writes the one left.
    ASSERT_TRUE (second.file ("present").deleteFile());
    ASSERT_TRUE (runOneProbe());
    tick (0);
    ASSERT_EQ (state(), UpdateState::bootloaderReady);
    EXPECT_EQ (status(), waitingText + connectedText + bootloaderText);
    ASSERT_TRUE (waitUntil ([this] { tick (0); return update().isEnabled(); }, 6000));

    flash();
    EXPECT_EQ (state(), UpdateState::updateSucceeded);
    EXPECT_TRUE (drum.received() == payload());
    EXPECT_TRUE (drum.wasReset());
    EXPECT_EQ (second.received().getSize(), 0u);
    EXPECT_EQ (drum.countRuns (false), 2);
}
}
