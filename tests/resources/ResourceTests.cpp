// The data compiled into the program.

#include "BinaryData.h"

#include <juce_graphics/juce_graphics.h>
#include <gtest/gtest.h>

#include "support/RobotoMedium.h"

// Each size is compared with a fixed byte count, so a changed or swapped resource file fails here;
// the list size of four ties the count to the four entries checked above.
TEST (Resources, EntriesHaveTheFileLengths)
{
    EXPECT_EQ (BinaryData::ElectrolizeRegular_ttfSize, 55712);
    EXPECT_EQ (BinaryData::RobotoBold_ttfSize, 170760);
    EXPECT_EQ (BinaryData::RobotoMedium_ttfSize, 172064);
    EXPECT_EQ (BinaryData::ZEM_DRUM_Rounded_pngSize, 596352);

    EXPECT_EQ (BinaryData::namedResourceListSize, 4);
}

TEST (Resources, TypefacesTakeTheirNamesFromTheData)
{
    // The font is read from memory; a null result means the bytes could not be parsed as a font,
    // and the ASSERT_NEs stop the test before any name is read from it.
    auto roboto = juce::Typeface::createSystemTypefaceFor (BinaryData::RobotoMedium_ttf,
                                                           (size_t) BinaryData::RobotoMedium_ttfSize);
    auto electrolize = juce::Typeface::createSystemTypefaceFor (BinaryData::ElectrolizeRegular_ttf,
                                                                (size_t) BinaryData::ElectrolizeRegular_ttfSize);

    ASSERT_NE (roboto, nullptr);
    ASSERT_NE (electrolize, nullptr);
    EXPECT_TRUE (ZQ::Hardware::ZEMDrumFirmwareUpdater::isRobotoMedium (roboto->getName(), roboto->getStyle()));
    EXPECT_EQ (electrolize->getName(), "Electrolize");
}

TEST (Resources, LogoTileIsAnRgbaImage)
{
    // The format is picked by the data's content; an invalid image means the bytes are not a
    // readable image.
    auto logo = juce::ImageFileFormat::loadFrom (BinaryData::ZEM_DRUM_Rounded_png,
                                                 (size_t) BinaryData::ZEM_DRUM_Rounded_pngSize);

    ASSERT_TRUE (logo.isValid());
    EXPECT_EQ (logo.getWidth(), 1024);
    EXPECT_EQ (logo.getHeight(), 1022);
    EXPECT_TRUE (logo.hasAlphaChannel());
}
