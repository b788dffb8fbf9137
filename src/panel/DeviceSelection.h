#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "panel/MidiOutputs.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        The device's MIDI port: the first output port whose name holds "ZEM Drum", in any letter
        case, shown in the selector, opened, and the bootloader request sent through it.

        Message thread only.
    */
    class DeviceSelection
    {
    public:
        /** Reads the ports from these outputs, and shows them in this selector. */
        DeviceSelection (std::unique_ptr<MidiOutputs> outputs, juce::ComboBox& selectorToFill);

        /** Reads the port list; when it has changed, fills the selector anew and opens the
            device's port, if it is there. */
        void refresh();

        /** The selector's pick does not matter: the device rule decides, on the list as last read. */
        void selectionChanged();

        /** Opens the device's port again (another program may have let it go). */
        void reopen();

        /** Sends the bootloader request through the open port. */
        void sendRequest();

        /** Returns true if the device's port is in the list. */
        bool isSelected() const noexcept        { return selectedIndex >= 0; }

        /** Returns true if the device's port is open. */
        bool isOpen() const noexcept            { return output != nullptr; }

        /** Returns the device's port's name, or an empty string. */
        juce::String getSelectedName() const    { return selectedIndex >= 0 ? names[selectedIndex] : juce::String(); }

        /** Returns the device's port's position in the list, or -1. */
        int getSelectedIndex() const noexcept   { return selectedIndex; }

        /** Returns the bootloader request: manufacturer 00 5E 33, the restart command, then
            "BOOT ZEM" and a closing zero. */
        static juce::MidiMessage createBootloaderMessage();

    private:
        std::unique_ptr<MidiOutputs> midiOutputs;
        juce::ComboBox& selector;
        juce::StringArray names;
        int selectedIndex = -1;
        std::unique_ptr<MidiOutputPort> output;
        const juce::MidiMessage bootloaderMessage = createBootloaderMessage();

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceSelection)
    };
}
