#include "DownloadProgressBar.h"

#include "panel/Palette.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
void DownloadProgressBar::setPercent (int newPercent)
{
    newPercent = juce::jlimit (0, 100, newPercent);

    if (newPercent == percent)
        return;

    percent = newPercent;
    repaint();
}

void DownloadProgressBar::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();

    g.setColour (Palette::lightGrey);
    g.fillRect (bounds);

    g.setColour (Palette::orange);
    g.fillRect (bounds.withWidth (bounds.getWidth() * percent / 100));

    g.setColour (Palette::nearBlack);
    g.drawRect (bounds, 1);

    g.setFont (font);
    g.drawText (juce::String (percent) + " %", bounds, juce::Justification::centred, false);
}
}
