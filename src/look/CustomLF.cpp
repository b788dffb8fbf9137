/*
 * Draws the program's own buttons and selector, and supplies its popup menu font and focus ring,
 * on top of JUCE's LookAndFeel_V4. Buttons and the selector are filled rounded rectangles of
 * radius 6, outlined in the ComboBox outline colour. A button joined to a neighbour keeps square
 * corners on that side. The default constructor builds a typeface from the embedded Roboto Medium
 * data and hands it to the other constructor, which keeps it as the menu font.
 */
#include "CustomLF.h"

#include "BinaryData.h"
#include "panel/Palette.h"
#include "system/FocusRing.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
CustomLF::CustomLF()
    : CustomLF (juce::Typeface::createSystemTypefaceFor (BinaryData::RobotoMedium_ttf,
                                                         (size_t) BinaryData::RobotoMedium_ttfSize))
{
}

CustomLF::CustomLF (juce::Typeface::Ptr robotoMedium)
    : menuFont (robotoMedium)
{
}

CustomLF::~CustomLF() = default;

void CustomLF::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                     bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Inset by a whole pixel, so the 2-pixel outline lies just inside the button.
    juce::Rectangle<float> bounds (1.0f, 1.0f,
                                   (float) juce::jmax (0, button.getWidth() - 2),
                                   (float) juce::jmax (0, button.getHeight() - 2));

    // Focus multiplies saturation by 1.3 and no focus by 0.9. A disabled button is drawn at half
    // alpha, and pressing or hovering then shifts the colour further.
    auto baseColour = backgroundColour.withMultipliedSaturation (button.hasKeyboardFocus (true) ? 1.3f : 0.9f)
                                      .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f);

    if (shouldDrawButtonAsDown)
        baseColour = baseColour.contrasting (0.2f);
    else if (shouldDrawButtonAsHighlighted)
        baseColour = baseColour.contrasting (0.05f);

    g.setColour (baseColour);

    const auto flatOnLeft  = button.isConnectedOnLeft();
    const auto flatOnRight = button.isConnectedOnRight();

    if (flatOnLeft || flatOnRight)
    {
        juce::Path path;
        // The four flags are top-left, top-right, bottom-left and bottom-right, so a side joined
        // to another button stays square.
        path.addRoundedRectangle (bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(),
                                  6.0f, 6.0f,
                                  ! flatOnLeft, ! flatOnRight, ! flatOnLeft, ! flatOnRight);

        g.fillPath (path);
        g.setColour (button.findColour (juce::ComboBox::outlineColourId));
        // Joined buttons get a 1-pixel outline, while a lone button gets a 2-pixel one.
        g.strokePath (path, juce::PathStrokeType (1.0f));
    }
    else
    {
        g.fillRoundedRectangle (bounds, 6.0f);
        g.setColour (button.findColour (juce::ComboBox::outlineColourId));
        g.drawRoundedRectangle (bounds, 6.0f, 2.0f);
    }
}

std::unique_ptr<juce::FocusOutline> CustomLF::createFocusOutlineForComponent (juce::Component&)
{
    return createFocusRing (Palette::orange);
}

juce::Font CustomLF::getPopupMenuFont()
{
    return menuFont.withPointHeight (menuFontSize);
}

void CustomLF::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 6.0f);

    // The outer edge of the 2-pixel stroke lies exactly on the box's edge.
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (1.0f, 1.0f, (float) juce::jmax (0, width - 2), (float) juce::jmax (0, height - 2),
                            6.0f, 2.0f);

    // The arrow is a downward triangle whose tip sits 20 pixels left of the right edge. For a
    // 30-pixel-high box, yc is 15, so it spans x0 - 5 to x0 + 5 across and 13 to 20 down.
    const auto x0 = (float) (width - 20);
    const auto yc = (float) (height / 2);

    juce::Path arrow;
    arrow.startNewSubPath (x0 + 5.0f, yc - 2.0f);
    arrow.lineTo (x0, yc + 5.0f);
    arrow.lineTo (x0 - 5.0f, yc - 2.0f);

    g.setColour (box.findColour (juce::ComboBox::textColourId));
    g.fillPath (arrow);
}
}
