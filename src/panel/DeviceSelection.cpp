#include "MainComponent.h"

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

juce::MidiMessage MainComponent::createBootloaderMessage()
{
    // Manufacturer 00 5E 33, the restart command, then "BOOT ZEM" and a closing zero.
    const juce::uint8 payload[] = { 0x00, 0x5e, 0x33, 0x02, 0x02, 0x11, 0x00,
                                    'B', 'O', 'O', 'T', ' ', 'Z', 'E', 'M', 0x00 };

    return juce::MidiMessage::createSysExMessage (payload, (int) sizeof (payload));
}

void MainComponent::refreshDeviceList()
{
    if (requestSent || findings.bootloaderSeen)
        return;

    auto names = midiOutputs->getNames();

    if (names == deviceNames)
        return;

    selectedDeviceIndex = findDevicePort (names);

    deviceSelector.clear (juce::dontSendNotification);
    deviceSelector.addItemList (names, 1);

    // The old handle goes before the port is opened anew.
    midiOutput.reset();
    reopenSelectedDevice();

    deviceNames = names;
}

void MainComponent::deviceSelectionChanged()
{
    // The picked item does not matter: the device rule decides, on the list as last read.
    const auto index = findDevicePort (deviceNames);

    // UPDATE follows the update's own state at the next tick, not the pick.
    if (index >= 0)
        selectedDeviceIndex = index;

    midiOutput.reset();
    reopenSelectedDevice();
}

void MainComponent::sendBootloaderRequest()
{
    // Only through a port that is open: "MIDI connection established." means the request went out.
    if (midiOutput == nullptr)
        return;

    requestSent = true;
    state = enteringBootloader;
    midiOutput->sendMessageNow (bootloaderMessage);
}

void MainComponent::reopenSelectedDevice()
{
    if (selectedDeviceIndex < 0)
        return;

    midiOutput = midiOutputs->open (selectedDeviceIndex);
    deviceSelector.setSelectedId (selectedDeviceIndex + 1, juce::dontSendNotification);
}
}
