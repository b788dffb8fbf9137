#pragma once

// Plain C++ only, so that a fuzzer can build this file alone.

#include "checks/ZemDrumUsbId.h"

#include <string_view>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater::DfuUtilTexts
{
    // The tool's file and the firmware image, both in the program's own folder.
    constexpr std::string_view toolFileName { "dfu-util" };
    constexpr std::string_view firmwareFileName { "ZEM_Drum.dfu" };

    // The ZEM Drum's USB vendor and product ID in bootloader mode, as dfu-util writes it.
    inline constexpr ZemDrumUsbId::Text usbIdText { "" };
    constexpr std::string_view zemDrumUsbId { usbIdText };

    // The line dfu-util prints on stdout once it has opened the device in bootloader mode, before
    // it touches any file: "ID 7f31:0049" in 0.9 and 0.10, "Device ID 7f31:0049" in 0.11.
    inline constexpr ZemDrumUsbId::Text idLineOld { "ID " };
    inline constexpr ZemDrumUsbId::Text idLineNew { "Device ID " };
    constexpr std::string_view idLines[] { idLineOld, idLineNew };

    // What it prints when the device is there but may not be opened: no WinUSB driver bound to
    // it on Windows, no permission on its USB device on Linux. 0.11 adds where it was found and
    // libusb's error name; Linux builds put "dfu-util: " in front.
    inline constexpr ZemDrumUsbId::Text cannotOpenDeviceText { "Cannot open DFU device " };
    constexpr std::string_view cannotOpenDevice { cannotOpenDeviceText };

    // What it prints when more than one device answers to the ID (two ZEM Drums in bootloader
    // mode), and refuses before it opens any, exit 74: "More than one DFU capable USB device
    // found! Try `--list' and specify the serial number or disconnect all but one device" in
    // 0.9 to 0.11 (the "..., you might try `--list' ..." wording is older than 0.8).
    constexpr std::string_view severalDevices { "More than one DFU capable USB device found" };
}
