/*
 * Draws the write's progress as an orange strip over light grey with its percentage, and gives
 * screen readers that same number. setPercent clamps, stores and repaints; the accessibility value
 * reads the bar live, so it never holds a stale copy.
 */
#include "DownloadProgressBar.h"

#include "panel/Palette.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    // Keeps a reference to the bar, so each query returns the percent shown at that moment.
    class PercentValue : public juce::AccessibilityRangedNumericValueInterface
    {
    public:
        explicit PercentValue (const DownloadProgressBar& barToRead) : bar (barToRead) {}

        bool isReadOnly() const override                { return true; }
        double getCurrentValue() const override         { return (double) bar.getPercent(); }
        void setValue (double) override                 {}
        // Matches the clamp in setPercent: 0 to 100 in whole steps.
        AccessibleValueRange getRange() const override  { return { { 0.0, 100.0 }, 1.0 }; }

    private:
        const DownloadProgressBar& bar;
    };
}

void DownloadProgressBar::setPercent (int newPercent)
{
    // Out-of-range input is pinned, e.g. 150 becomes 100 and -5 becomes 0.
    newPercent = juce::jlimit (0, 100, newPercent);

    // An unchanged value causes no repaint and no screen-reader event.
    if (newPercent == percent)
        return;

    percent = newPercent;
    repaint();

    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

void DownloadProgressBar::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();

    g.setColour (Palette::lightGrey);
    g.fillRect (bounds);

    g.setColour (Palette::orange);
    // Multiplied before dividing, so small percents still draw: width 300 at 37 % gives 300 * 37 /
    // 100 = 111 pixels.
    g.fillRect (bounds.withWidth (bounds.getWidth() * percent / 100));

    g.setColour (Palette::nearBlack);
    g.drawRect (bounds, 1);

    g.setFont (font);
    g.drawText (juce::String (percent) + " %", bounds, juce::Justification::centred, false);
}

std::unique_ptr<juce::AccessibilityHandler> DownloadProgressBar::createAccessibilityHandler()
{
    // Read only, and not a value a screen reader should offer to change: no actions.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::progressBar,
                                                         juce::AccessibilityActions{},
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<PercentValue> (*this) });
}
}
