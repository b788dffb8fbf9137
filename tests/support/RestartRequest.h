#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** The 18-byte SysEx that restarts a ZEM Drum into its USB bootloader, as it goes on the wire.
        Written out here rather than taken from the program, so that a wrong byte there shows. */
    inline const std::vector<juce::uint8> restartRequestBytes
    {
        0xf0, 0x00, 0x5e, 0x33, 0x02, 0x02, 0x11, 0x00,
        0x42, 0x4f, 0x4f, 0x54, 0x20, 0x5a, 0x45, 0x4d, 0x00, 0xf7
    };
}
