#pragma once

#include <juce_core/juce_core.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    // Both live in the program's own folder.
    inline const juce::String dfuUtilFileName  { "dfu-util" };
    inline const juce::String firmwareFileName { "ZEM_Drum.dfu" };

    // The ZEM Drum's USB vendor and product ID in bootloader mode.
    inline const juce::String zemDrumUsbId { "7f31:0049" };

    // What both runs give dfu-util's -d, so that no other DFU device attached to the computer is
    // ever opened: the ID as run-time and as DFU-mode ID. A single pair would name the run-time
    // ID only, and DFU-mode devices of any ID would still be taken.
    inline const juce::String zemDrumDeviceMatch { zemDrumUsbId + "," + zemDrumUsbId };

    // What dfu-util prints once it has opened the device in bootloader mode
    // ("ID 7f31:0049" in 0.9 and 0.10, "Device ID 7f31:0049" in 0.11).
    inline const juce::String bootloaderIdText { "ID " + zemDrumUsbId };

    // What it prints when the device is there but may not be opened: no WinUSB driver bound to
    // it on Windows, no permission on its USB device on Linux. 0.11 adds where it was found and
    // libusb's error name; Linux builds put "dfu-util: " in front.
    inline const juce::String cannotOpenDeviceText { "Cannot open DFU device " + zemDrumUsbId };

    // What it prints when more than one device answers to the ID (two ZEM Drums in bootloader
    // mode): "... found! Try `--list' ..." in 0.10 and 0.11, "... found, you might try ..." in 0.9.
    inline const juce::String severalDevicesText { "More than one DFU capable USB device found" };
}
