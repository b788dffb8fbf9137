#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater::Palette
{
    // The three colours of the program: the panel, its accents and its text.
    inline const juce::Colour lightGrey { 0xFFE5E5E5 };
    inline const juce::Colour orange    { 0xFFE59400 };
    inline const juce::Colour nearBlack { 0xFF101010 };
}
