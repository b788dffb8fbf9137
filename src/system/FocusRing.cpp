/*
 * Ring tells a juce::FocusOutline where its window goes and what it draws; createFocusRing hands
 * that outline out.
 */
#include "FocusRing.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    class Ring : public juce::FocusOutline::OutlineWindowProperties
    {
    public:
        explicit Ring (juce::Colour ringColour) : colour (ringColour) {}

        juce::Rectangle<int> getOutlineBounds (juce::Component& focused) override
        {
            // Grown by gap plus thickness on each side: 2 + 2 = 4 px, so a 100 x 30 control gets a
            // 108 x 38 ring window.
            return focused.getScreenBounds().expanded (focusRingGap + focusRingThickness);
        }

        void drawOutline (juce::Graphics& g, int width, int height) override
        {
            // Inset by half the stroke, so the 2 px line drawn on the path (1 px inside) is not
            // clipped at the window's edge.
            const auto half = (float) focusRingThickness * 0.5f;
            g.setColour (colour);
            g.drawRoundedRectangle (juce::Rectangle<float> ((float) width, (float) height).reduced (half),
                                    8.0f, (float) focusRingThickness);
        }

    private:
        juce::Colour colour;
    };
}

std::unique_ptr<juce::FocusOutline> createFocusRing (juce::Colour colour)
{
    return std::make_unique<juce::FocusOutline> (std::make_unique<Ring> (colour));
}
}
