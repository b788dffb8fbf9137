/*
 * Places the controls from the top down in resized(): the title at a tenth of the height, the
 * instructions under it, one row with caption, selector and button, then the status frame filling
 * the rest. paint() draws the orange rule and frame from those bounds, so it relies on resized()
 * having set statusArea.
 */
#include "MainComponent.h"

#include "panel/Palette.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
void MainComponent::resized()
{
    const auto width  = getWidth();
    const auto height = getHeight();

    titleLabel.setBounds (0, (int) ((float) height * 0.1f), width, 30);
    instructionsLabel.setBounds (0, titleLabel.getBottom() + 20, width, 60);

    const auto row = instructionsLabel.getBottom() + 20;

    selectDeviceLabel.setBounds (50, row, 180, 30);
    // The selector sits left of the centre; at width 600 it starts at (600 - 180) / 2 - 50 = 160,
    // and the button at 600 - 280 = 320.
    deviceSelector.setBounds ((width - 180) / 2 - 50, row, 180, 30);
    updateButton.setBounds (width - 280, row, 180, 30);

    statusArea = { 50, row + 55, width - 100, height - (row + 55) - 20 };
    statusLabel.setBounds (statusArea.reduced (2));

    // A strip along the frame's lower inside edge, below the longest status text.
    progressBar.setBounds (statusArea.getX() + 8, statusArea.getBottom() - 16, statusArea.getWidth() - 16, 12);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (Palette::lightGrey);

    g.setColour (Palette::orange);
    g.drawHorizontalLine (titleLabel.getBottom(), 0.0f, (float) getWidth());
    g.drawRoundedRectangle (statusArea.toFloat(), 6.0f, 1.0f);
}
}
