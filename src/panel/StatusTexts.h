#pragma once

#include <juce_core/juce_core.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    // The status text is built from these, one after the other, so it reads as a log of the steps.
    inline const juce::String waitingText      { "Waiting for connection...\n" };
    inline const juce::String connectedText    { "MIDI connection established.\nEntering Bootloader Mode...\n" };
    inline const juce::String bootloaderText   { "Device is now in Bootloader Mode.\nClick the UPDATE Button to update the Firmware.\n" };
    inline const juce::String progressText     { "Firmware update in progress...\n" };
    inline const juce::String completeText     { "Firmware update complete.\nPlease close the app and restart your ZEM Drum." };
    inline const juce::String failedText       { "Firmware update failed.\n\nRestart the program." };
    inline const juce::String noBootloaderText { "Cannot enter Bootloader Mode.\nRestart the program." };

    // Shown under the log while the probes find the device in bootloader mode but the tool may
    // not open it, with what the user can do about it.
    inline const juce::String cannotOpenText   { "Device found in Bootloader Mode, but it cannot be opened.\n" };
   #if JUCE_WINDOWS
    inline const juce::String cannotOpenRemedyText { "Install the WinUSB driver for it (for example with Zadig).\n" };
   #else
    inline const juce::String cannotOpenRemedyText { "Allow access to its USB device (see the README).\n" };
   #endif
    inline const juce::String restartText      { "Restart the program." };
}
