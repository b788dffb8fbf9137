#pragma once

#include <juce_core/juce_core.h>

#include "checks/DfuUtilTexts.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    // Both live in the program's own folder.
    inline const juce::String dfuUtilFileName  { "dfu-util" };
    inline const juce::String firmwareFileName { "ZEM_Drum.dfu" };

    // The ZEM Drum's USB vendor and product ID in bootloader mode. What dfu-util prints of it is
    // read in checks/ (ProbeVerdict, FlashVerdict).
    inline const juce::String zemDrumUsbId { DfuUtilTexts::zemDrumUsbId.data(), DfuUtilTexts::zemDrumUsbId.size() };

    // What both runs give dfu-util's -d, so that no other DFU device attached to the computer is
    // ever opened: the ID as run-time and as DFU-mode ID. A single pair would name the run-time
    // ID only, and DFU-mode devices of any ID would still be taken.
    inline const juce::String zemDrumDeviceMatch { zemDrumUsbId + "," + zemDrumUsbId };
}
