#pragma once

#include <juce_core/juce_core.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    // Both live in the program's own folder.
    inline const juce::String dfuUtilFileName  { "dfu-util" };
    inline const juce::String firmwareFileName { "ZEM_Drum.dfu" };

    // What dfu-util prints once it has opened the device in bootloader mode
    // ("ID 7f31:0049" in 0.9 and 0.10, "Device ID 7f31:0049" in 0.11).
    inline const juce::String bootloaderIdText { "ID 7f31:0049" };

    // dfu-util 0.9 and 0.10 exit with 0 after a failed write; this is what they print then.
    inline const juce::String downloadErrorText { "Error during download" };
}
