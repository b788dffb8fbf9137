// The look's own drawing, on offscreen images.

#include "look/CustomLF.h"
#include "panel/Palette.h"

#include <gtest/gtest.h>

#include "support/RobotoMedium.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    // The grey with black laid over it at the given alpha, worked out by hand (the 8-bit
    // blend lands within a few steps of it).
    juce::uint8 greyUnderBlack (float alpha) { return (juce::uint8) juce::roundToInt (0xe5 * (1.0f - alpha)); }

    // Passes only when red, green and blue each lie within 3 steps of the level, which is the
    // slack the 8-bit blend needs; alpha is not checked.
    void expectNear (juce::Colour actual, juce::uint8 level, const char* what)
    {
        for (auto channel : { actual.getRed(), actual.getGreen(), actual.getBlue() })
            EXPECT_NEAR ((int) channel, (int) level, 3) << what << ": " << actual.toDisplayString (true);
    }

    // Each test gets its own CustomLF, and the helpers draw with it into offscreen images. A
    // component that uses the look must drop it again before the component or the look ends.
    struct LookTest : public ::testing::Test
    {
        LookTest()
        {
            // Near-black outline and text over a light-grey body, so the combo tests can tell
            // arrow and outline pixels from body pixels by exact colour.
            look.setColour (juce::ComboBox::outlineColourId, Palette::nearBlack);
            look.setColour (juce::ComboBox::backgroundColourId, Palette::lightGrey);
            look.setColour (juce::ComboBox::textColourId, Palette::nearBlack);
        }

        // The image is filled with the background first, so a translucent fill blends with a known
        // colour; greyUnderBlack and the disabled level assume the default black.
        juce::Image drawButton (juce::TextButton& button, bool over, bool down, juce::Colour background = juce::Colours::black)
        {
            juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
            juce::Graphics g (image);
            g.fillAll (background);
            look.drawButtonBackground (g, button, Palette::lightGrey, over, down);
            return image;
        }

        juce::Image drawCombo (int width, int height)
        {
            juce::ComboBox box;
            box.setLookAndFeel (&look);
            box.setSize (width, height);

            juce::Image image (juce::Image::ARGB, width, height, true);
            juce::Graphics g (image);
            // The whole box is its own button area (0, 0, width, height), unpressed.
            look.drawComboBox (g, width, height, false, 0, 0, width, height, box);
            // The box is a local, so it lets go of the look before it is destroyed here; the look
            // itself outlives it as a fixture member.
            box.setLookAndFeel (nullptr);
            return image;
        }

        CustomLF look;
    };
}

TEST_F (LookTest, ButtonFills)
{
    struct Case { const char* what; bool enabled, over, down; juce::uint8 level; };

    // Each level comes from grey 0xe5 (229) under black, for example hovered: 229 × 0.95 = 217.55,
    // rounded to 218. Pressed gives the same level with or without hover, so pressing takes
    // precedence.
    const Case cases[] = {
        { "enabled",  true,  false, false, 0xe5 },
        { "hovered",  true,  true,  false, greyUnderBlack (0.05f) },
        { "pressed",  true,  false, true,  greyUnderBlack (0.2f) },
        { "pressed and hovered", true, true, true, greyUnderBlack (0.2f) },
        { "disabled (half alpha over black)", false, false, false, (juce::uint8) juce::roundToInt (0xe5 * 0.5f) },
    };

    for (auto& c : cases)
    {
        juce::TextButton button;
        button.setLookAndFeel (&look);
        button.setSize (180, 30);
        button.setEnabled (c.enabled);

        auto image = drawButton (button, c.over, c.down);
        // The 180 by 30 button's centre pixel, well clear of the outline.
        expectNear (image.getPixelAt (90, 15), c.level, c.what);

        // The outline stays opaque near-black in every case.
        EXPECT_EQ (image.getPixelAt (1, 15), Palette::nearBlack) << c.what;
        button.setLookAndFeel (nullptr);
    }
}

TEST_F (LookTest, OutlineIsTwoPixelsWhenFreeAndOneWhenConnected)
{
    juce::TextButton free, connected;

    for (auto* b : { &free, &connected })
    {
        b->setLookAndFeel (&look);
        b->setSize (180, 30);
    }

    // Connected on both sides gives the thinner outline and square corners.
    connected.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);

    // Over white, so a half-covered pixel shows as mid grey.
    auto freeImage = drawButton (free, false, false, juce::Colours::white);
    auto connectedImage = drawButton (connected, false, false, juce::Colours::white);

    // 2 pixels: the stroke covers x = 0 and 1 fully; 1 pixel: each half.
    EXPECT_EQ (freeImage.getPixelAt (0, 15), Palette::nearBlack);
    EXPECT_EQ (freeImage.getPixelAt (1, 15), Palette::nearBlack);
    // A red channel between 0x40 and 0xc0 means the pixel is only partly covered. It is neither
    // white nor near-black.
    EXPECT_GT (connectedImage.getPixelAt (0, 15).getRed(), 0x40);
    EXPECT_GT (connectedImage.getPixelAt (1, 15).getRed(), 0x40);
    EXPECT_LT (connectedImage.getPixelAt (1, 15).getRed(), 0xc0);

    // Connected on both sides: square corners; free: rounded ones.
    EXPECT_LT (connectedImage.getPixelAt (1, 1).getRed(), 0xc0);
    // The free button's rounded corner leaves (1, 1) untouched white, while the square corner on
    // the connected one darkens it.
    EXPECT_EQ (freeImage.getPixelAt (1, 1), juce::Colour (juce::Colours::white));

    for (auto* b : { &free, &connected })
        b->setLookAndFeel (nullptr);
}

TEST_F (LookTest, ComboArrowCorners)
{
    // Rows and columns holding the arrow's solid pixels, left of the box's right edge.
    struct Case { int width, height, top, bottom, left, right; };

    const Case cases[] = {
        { 180, 30, 13, 19, 155, 164 },      // corners (165,13), (160,20), (155,13)
        { 180, 25, 10, 16, 155, 164 },      // yc = 12: y = 10 to 17
        { 100, 40, 18, 24,  75,  84 },
    };

    for (auto& c : cases)
    {
        auto image = drawCombo (c.width, c.height);
        // The bounds start outside any image, so a case with no arrow pixels fails all four
        // checks.
        int top = 1000, bottom = -1, left = 1000, right = -1;

        // The scan keeps 4 rows off the top and bottom and 6 columns off the right edge, so the
        // 2-pixel outline stays out. Any pixel that is not exactly light grey counts, antialiased
        // edges included.
        for (int y = 4; y < c.height - 4; ++y)
            for (int x = c.width - 40; x < c.width - 6; ++x)
                if (image.getPixelAt (x, y) != Palette::lightGrey)
                {
                    top = juce::jmin (top, y);  bottom = juce::jmax (bottom, y);
                    left = juce::jmin (left, x); right = juce::jmax (right, x);
                }

        EXPECT_EQ (top, c.top) << c.width << "x" << c.height;
        EXPECT_EQ (bottom, c.bottom) << c.width << "x" << c.height;
        EXPECT_EQ (left, c.left) << c.width << "x" << c.height;
        EXPECT_EQ (right, c.right) << c.width << "x" << c.height;
        // A solid arrow pixel: for 180 by 30 this is (160, 15), inside the corners listed above.
        EXPECT_EQ (image.getPixelAt (c.width - 20, c.top + 2), Palette::nearBlack);

        // Body and outline: grey inside, the 2-pixel outline on the edge.
        EXPECT_EQ (image.getPixelAt (20, c.height / 2), Palette::lightGrey);
        EXPECT_EQ (image.getPixelAt (0, c.height / 2), Palette::nearBlack);
        EXPECT_EQ (image.getPixelAt (1, c.height / 2), Palette::nearBlack);
    }
}

TEST_F (LookTest, TinyBoxGetsAFlatOutline)
{
    // Two pixels high: the outline rectangle has no height, and nothing breaks.
    auto image = drawCombo (50, 2);
    // Drawing into a 2-pixel-high box must simply finish, with the image intact.
    EXPECT_EQ (image.getHeight(), 2);
}

TEST_F (LookTest, PopupMenuFontIsRobotoMediumTwelvePoints)
{
    auto font = look.getPopupMenuFont();

    EXPECT_TRUE (isRobotoMedium (font));
    EXPECT_NEAR (font.getHeightInPoints(), 12.0f, 0.01f);
}
}
