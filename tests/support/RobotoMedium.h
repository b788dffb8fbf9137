#pragma once

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** True if the typeface is the embedded Roboto Medium. Windows names it by the font's family
        "Roboto Medium"; FreeType takes the typographic family instead: "Roboto", style "Medium".
    */
    inline ::testing::AssertionResult isRobotoMedium (const juce::String& name, const juce::String& style)
    {
       #if JUCE_WINDOWS
        if (name == "Roboto Medium")
       #else
        if (name == "Roboto" && style == "Medium")
       #endif
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "typeface \"" << name << "\", style \"" << style << "\"";
    }

    inline ::testing::AssertionResult isRobotoMedium (const juce::Font& font)
    {
        return isRobotoMedium (font.getTypefaceName(), font.getTypefaceStyle());
    }
}
