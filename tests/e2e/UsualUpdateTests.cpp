// A whole update the usual way: the panel asks the machine to restart, finds its bootloader
// with the real dfu-util, and flashes the image into the emulated device.

#include "EndToEndFixture.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
TEST_F (EndToEnd, UsualUpdate)
{
    midi->names = { "Midi Through Port-0", EmulatedZemDrum::portName };
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    EXPECT_FALSE (inspector().bootloaderDetected());        // the start-up probe finds nothing yet

    tick (0);
    EXPECT_EQ (status(), waitingLog);
    ASSERT_EQ (drum.restartRequests, 1);
    EXPECT_FALSE (midi->names.contains (EmulatedZemDrum::portName));
    EXPECT_FALSE (drum.isInBootloader());                   // not at once

    tick (0);
    EXPECT_EQ (status(), connectedLog);
    ASSERT_TRUE (probeTick());
    EXPECT_FALSE (inspector().bootloaderDetected());
    EXPECT_EQ (inspector().probeCount(), 1);

    ASSERT_TRUE (waitUntil ([this] { return drum.isInBootloader(); }, EmulatedZemDrum::restartMilliseconds + 3000));
    ASSERT_TRUE (probeTick());
    EXPECT_TRUE (inspector().bootloaderDetected());
    tick (0);
    tick (0);
    EXPECT_EQ (status(), bootloaderLog);
    EXPECT_TRUE (update().isEnabled());

    flash();
    EXPECT_EQ (state(), UpdateState::updateSucceeded);
    EXPECT_EQ (status(), progressLog);

    waitForResult (true);
    EXPECT_EQ (status(), progressLog + completeText);

    // What the device got: the image without its suffix, then the reset out of DFU mode.
    EXPECT_TRUE (drum.received() == payload());
    EXPECT_TRUE (drum.wasReset());
    EXPECT_FALSE (drum.isInBootloader());

    EXPECT_EQ (drum.countRuns (false), 1);
    EXPECT_EQ (drum.restartRequests, 1);
    EXPECT_TRUE (warnings->isEmpty());
}

TEST_F (EndToEnd, OnlyTheExactRequestRestartsTheMachine)
{
    // Near misses on the device's port, and the right bytes on another port.
    auto request = restartRequestBytes;
    auto otherCommand = request;
    otherCommand[6] = 0x12;

    midi->names = { "Midi Through Port-0", EmulatedZemDrum::portName };

    FakeMidiOutputs outputs (midi);
    auto devicePort = outputs.open (1);
    auto otherPort = outputs.open (0);

    devicePort->sendMessageNow (juce::MidiMessage::createSysExMessage (otherCommand.data() + 1, (int) otherCommand.size() - 2));
    devicePort->sendMessageNow (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    otherPort->sendMessageNow (juce::MidiMessage::createSysExMessage (request.data() + 1, (int) request.size() - 2));
    runLoop (EmulatedZemDrum::restartMilliseconds + 100);

    EXPECT_EQ (drum.restartRequests, 0);
    EXPECT_TRUE (midi->names.contains (EmulatedZemDrum::portName));
    EXPECT_FALSE (drum.isInBootloader());
}
}
