// Choosing the device's port, opening it, and what changes of the port list do.

#include "support/PanelOnFakes.h"
#include "update/StatusTexts.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    using DevicePort = PanelOnFakes;

    juce::StringArray itemsOf (juce::ComboBox& box)
    {
        juce::StringArray items;

        for (int i = 0; i < box.getNumItems(); ++i)
            items.add (juce::String (box.getItemId (i)) + ":" + box.getItemText (i));

        return items;
    }
}

TEST_F (DevicePort, DeviceRule)
{
    struct Case { const char* name; bool matches; };

    const Case cases[] = {
        { "ZEM Drum",               true  },
        { "zem drum",               true  },
        { "USB ZEM DRUM MIDI 1",    true  },
        { "My zEm DrUm",            true  },
        { "ZEMDrum",                false },
        { "ZEM  Drum",              false },
        { "Midi Through Port-0",    false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        midi->names = { "Other", c.name };
        panel = nullptr;
        makePanel();

        EXPECT_EQ (inspector().selectedDeviceIndex(), c.matches ? 1 : -1);
        EXPECT_FALSE (update().isEnabled());        // on once bootloader mode has been seen
        EXPECT_EQ (inspector().hasMidiOutput(), c.matches);
        EXPECT_EQ (itemsOf (inspector().deviceSelector()), (juce::StringArray { "1:Other", juce::String ("2:") + c.name }));
        EXPECT_EQ (inspector().deviceSelector().getSelectedId(), c.matches ? 2 : 0);
    }
}

TEST_F (DevicePort, PortsComingAndGoingBeforeTheRequest)
{
    makePanel();
    EXPECT_EQ (inspector().deviceSelector().getNumItems(), 0);
    tick (0);
    EXPECT_EQ (state(), UpdateState::waitingForConnection);

    // An unrelated port: listed, not chosen.
    midi->names = { "Synth" };
    tick (0);
    EXPECT_EQ (itemsOf (inspector().deviceSelector()), (juce::StringArray { "1:Synth" }));
    EXPECT_FALSE (update().isEnabled());
    EXPECT_EQ (state(), UpdateState::waitingForConnection);

    // The list goes empty again.
    midi->names.clear();
    tick (0);
    EXPECT_EQ (inspector().deviceSelector().getNumItems(), 0);
    EXPECT_EQ (midi->openPorts, 0);
    EXPECT_EQ (status(), waitingText);
}

TEST_F (DevicePort, UnchangedListLeavesThePortAlone)
{
    midi->names = { "ZEM Drum" };
    makePanel();
    tick (0);

    EXPECT_EQ (midi->opened.size(), 1u);
    EXPECT_EQ (midi->openPorts, 1);

    panel = nullptr;                                // the panel's end closes the port
    EXPECT_EQ (midi->openPorts, 0);
}

TEST_F (DevicePort, AddedPortMovesAndReopensTheDevicePort)
{
    midi->names = { "ZEM Drum" };
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());

    midi->names = { "Synth", "ZEM Drum" };
    tick (0);

    EXPECT_EQ (midi->opened, (std::vector<juce::String> { "ZEM Drum", "ZEM Drum" }));
    EXPECT_EQ (midi->openPorts, 1);
    EXPECT_EQ (inspector().deviceSelector().getSelectedId(), 2);
    ASSERT_EQ (midi->sent.size(), 1u);
    EXPECT_EQ (midi->sent[0].first, "ZEM Drum");
}

TEST_F (DevicePort, ListChangesAfterTheRequestChangeNothing)
{
    midi->names = { "ZEM Drum MIDI" };
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0);
    ASSERT_EQ (state(), UpdateState::enteringBootloader);

    // The device restarts: its port goes, others come.
    midi->names = { "Synth", "Keys" };
    tick (0, 3);
    tick (1);

    EXPECT_EQ (itemsOf (inspector().deviceSelector()), (juce::StringArray { "1:ZEM Drum MIDI" }));
    EXPECT_EQ (inspector().selectedDeviceIndex(), 0);
    EXPECT_EQ (status(), waitingText + connectedText);
}

TEST_F (DevicePort, TwoDevicePortsTheFirstWins)
{
    midi->names = { "ZEM Drum A", "ZEM Drum B" };
    makePanel();
    auto& selector = inspector().deviceSelector();
    EXPECT_EQ (selector.getSelectedId(), 1);

    // Picking the second puts the selection back on the first and reopens it.
    selector.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (selector.getSelectedId(), 1);
    EXPECT_EQ (midi->opened, (std::vector<juce::String> { "ZEM Drum A", "ZEM Drum A" }));
    EXPECT_EQ (midi->openPorts, 1);

    ASSERT_TRUE (waitForProbeAnswer());
    tick (0);
    ASSERT_EQ (midi->sent.size(), 1u);
    EXPECT_EQ (midi->sent[0].first, "ZEM Drum A");
}

TEST_F (DevicePort, PickingWithoutADevicePortDisablesUpdate)
{
    midi->names = { "Synth", "Keys" };
    makePanel();
    auto& selector = inspector().deviceSelector();

    selector.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (selector.getSelectedId(), 2);        // the pick stays shown
    EXPECT_FALSE (update().isEnabled());
    EXPECT_FALSE (inspector().hasMidiOutput());
}

TEST_F (DevicePort, PortThatWillNotOpen)
{
    // Another program holds the port: listed, chosen, but it will not open.
    midi->names = { "ZEM Drum" };
    midi->refusedNames = { "ZEM Drum" };
    makePanel();

    EXPECT_EQ (inspector().selectedDeviceIndex(), 0);
    EXPECT_FALSE (update().isEnabled());
    EXPECT_FALSE (inspector().hasMidiOutput());

    // The first state holds with the port's line; nothing is sent, no probe is counted.
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0);
    EXPECT_EQ (state(), UpdateState::waitingForConnection);
    EXPECT_EQ (status(), waitingText + portBusyText);

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (probeTick());                  // each second: opened again, still refused

    EXPECT_EQ (state(), UpdateState::waitingForConnection);
    EXPECT_EQ (midi->opened.size(), 0u);
    EXPECT_EQ (inspector().probeCount(), 0);
    EXPECT_TRUE (midi->sent.empty());
    EXPECT_FALSE (status().contains ("MIDI connection established."));

    // The other program lets go: within a second the port opens and the request goes out.
    midi->refusedNames.clear();
    ASSERT_TRUE (probeTick());
    tick (0);
    ASSERT_EQ (midi->sent.size(), 1u);
    EXPECT_EQ (state(), UpdateState::enteringBootloader);
    tick (0);
    EXPECT_EQ (status(), waitingText + connectedText);
    EXPECT_TRUE (warnings->isEmpty());
}

TEST_F (DevicePort, AlreadyInBootloaderModeAtStartUp)
{
    setProbe ("id-out");
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    EXPECT_TRUE (inspector().bootloaderDetected());
    EXPECT_TRUE (inspector().hasProbeProcess());
    EXPECT_FALSE (update().isEnabled());

    tick (0);
    EXPECT_EQ (status(), waitingText);
    EXPECT_EQ (state(), UpdateState::bootloaderReady);
    EXPECT_TRUE (update().isEnabled());
    EXPECT_FALSE (inspector().deviceSelector().isEnabled());

    tick (0);
    EXPECT_EQ (status(), waitingText + bootloaderText);

    // A port showing up now is not followed.
    midi->names = { "ZEM Drum" };
    tick (0);
    EXPECT_EQ (inspector().deviceSelector().getNumItems(), 0);
    EXPECT_TRUE (midi->sent.empty());
    EXPECT_EQ (inspector().probeCount(), 0);
    EXPECT_EQ (countRuns (true), 1);
}

TEST_F (DevicePort, BootloaderSeenWinsOverAListedPort)
{
    // Two machines, or one whose bootloader is up while its port is still listed: the device in
    // bootloader mode is updated, and no request goes out.
    midi->names = { "ZEM Drum" };
    setProbe ("id-out");
    makePanel();

    tick (0);                                       // the start-up probe has not answered yet
    ASSERT_TRUE (waitUntil ([this] { tick (0); return state() != UpdateState::waitingForConnection; }, 8000));
    EXPECT_EQ (state(), UpdateState::bootloaderReady);
    EXPECT_TRUE (midi->sent.empty());
    EXPECT_FALSE (inspector().deviceSelector().isEnabled());

    // UPDATE once the probe that saw the device has ended.
    EXPECT_TRUE (waitUntil ([this] { tick (0); return update().isEnabled(); }, 8000));

    tick (0);
    EXPECT_EQ (status(), waitingText + bootloaderText);
}
}
