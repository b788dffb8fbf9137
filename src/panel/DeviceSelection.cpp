#include "DeviceSelection.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    // The device is the first port whose name holds this, in any letter case.
    int findDevicePort (const juce::StringArray& names)
    {
        for (int i = 0; i < names.size(); ++i)
            if (names[i].containsIgnoreCase ("ZEM Drum"))
                return i;

        return -1;
    }
}

DeviceSelection::DeviceSelection (std::unique_ptr<MidiOutputs> outputs, juce::ComboBox& selectorToFill)
    : midiOutputs (std::move (outputs)), selector (selectorToFill)
{
}

juce::MidiMessage DeviceSelection::createBootloaderMessage()
{
    const juce::uint8 payload[] = { 0x00, 0x5e, 0x33, 0x02, 0x02, 0x11, 0x00,
                                    'B', 'O', 'O', 'T', ' ', 'Z', 'E', 'M', 0x00 };

    return juce::MidiMessage::createSysExMessage (payload, (int) sizeof (payload));
}

void DeviceSelection::refresh()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto latest = midiOutputs->getNames();

    if (latest == names)
        return;

    selectedIndex = findDevicePort (latest);

    selector.clear (juce::dontSendNotification);
    selector.addItemList (latest, 1);

    // The old handle goes before the port is opened anew.
    output.reset();
    names = latest;
    reopen();
}

void DeviceSelection::selectionChanged()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // UPDATE follows the update's own state at the next tick, not the pick.
    const auto index = findDevicePort (names);

    if (index >= 0)
        selectedIndex = index;

    output.reset();
    reopen();
}

void DeviceSelection::reopen()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (selectedIndex < 0)
        return;

    output = midiOutputs->open (selectedIndex);
    selector.setSelectedId (selectedIndex + 1, juce::dontSendNotification);
}

void DeviceSelection::sendRequest()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (output != nullptr)
        output->sendMessageNow (bootloaderMessage);
}
}
