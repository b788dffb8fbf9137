#pragma once

#include "update/StatusTexts.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    // The status text as it grows along an update, step by step: what the tests compare against.
    inline const juce::String waitingLog    { waitingText };
    inline const juce::String connectedLog  { waitingLog + connectedText };
    inline const juce::String bootloaderLog { connectedLog + bootloaderText };
    inline const juce::String progressLog   { bootloaderLog + progressText };

    // The same, while a request to end the program waits for the write.
    inline const juce::String progressLogClosing { connectedLog + bootloaderModeText + closeWhenWrittenText + progressText };
}
