#include "MainComponent.h"

#include "BinaryData.h"
#include "panel/Palette.h"
#include "update/StatusText.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    const juce::String instructions { "Connect your ZEM DRUM to an USB port and select the device in the drop down menu.\n"
                                      "When the device is selected, click on UPDATE and wait for the process instructions.\n"
                                      "You can update only one device at time." };

    void makeReadOnly (juce::Label& label)
    {
        label.setEditable (false, false, false);
    }

    void applyColours (CustomLF& look)
    {
        using namespace Palette;

        look.setColour (juce::PopupMenu::backgroundColourId,    lightGrey);
        look.setColour (juce::PopupMenu::textColourId,          nearBlack);
        look.setColour (juce::ComboBox::backgroundColourId,     lightGrey);
        look.setColour (juce::ComboBox::textColourId,           nearBlack);
        look.setColour (juce::ComboBox::buttonColourId,         lightGrey);
        look.setColour (juce::TextButton::buttonColourId,       lightGrey);
        look.setColour (juce::TextButton::buttonOnColourId,     lightGrey);
        look.setColour (juce::TextButton::textColourOffId,      nearBlack);
        look.setColour (juce::TextButton::textColourOnId,       orange);
        look.setColour (juce::Label::textColourId,              nearBlack);
        look.setColour (juce::TextEditor::textColourId,         nearBlack);
        look.setColour (juce::TextEditor::backgroundColourId,   lightGrey);
        look.setColour (juce::TextEditor::outlineColourId,      lightGrey);
        look.setColour (juce::ComboBox::outlineColourId,        nearBlack);
    }
}

MainComponent::MainComponent()
    : MainComponent (MidiOutputs::createSystemOutputs(), WarningBox::createNativeBox())
{
}

MainComponent::MainComponent (std::unique_ptr<MidiOutputs> outputs, std::unique_ptr<WarningBox> box,
                              juce::File programFolder)
    : warningBox (std::move (box)),
      runner (std::move (programFolder)),
      robotoMediumTypeface (juce::Typeface::createSystemTypefaceFor (BinaryData::RobotoMedium_ttf,
                                                                     (size_t) BinaryData::RobotoMedium_ttfSize)),
      lookAndFeel (robotoMediumTypeface),
      device (std::move (outputs), deviceSelector)
{
    setSize (700, 400);

    startTimer (stepTimerId, stepIntervalMilliseconds);
    startTimer (probeTimerId, probeIntervalMilliseconds);

    setLookAndFeel (&lookAndFeel);
    applyColours (lookAndFeel);

    juce::Font robotoMedium (robotoMediumTypeface);
    juce::Font electrolize (juce::Typeface::createSystemTypefaceFor (BinaryData::ElectrolizeRegular_ttf,
                                                                     (size_t) BinaryData::ElectrolizeRegular_ttfSize));

    titleLabel.setText ("ZEM DRUM FIRMWARE UPDATER", juce::dontSendNotification);
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setColour (juce::Label::backgroundColourId, Palette::lightGrey);
    titleLabel.setColour (juce::Label::textColourId, Palette::orange);
    makeReadOnly (titleLabel);
    titleLabel.setFont (electrolize.withPointHeight (18.0f));

    instructionsLabel.setText (instructions, juce::dontSendNotification);
    instructionsLabel.setJustificationType (juce::Justification::centred);
    makeReadOnly (instructionsLabel);
    instructionsLabel.setFont (robotoMedium.withPointHeight (12.0f));

    selectDeviceLabel.setText ("SELECT DEVICE:", juce::dontSendNotification);
    selectDeviceLabel.setJustificationType (juce::Justification::centred);
    makeReadOnly (selectDeviceLabel);
    selectDeviceLabel.setFont (robotoMedium.withPointHeight (12.0f));

    statusLabel.setFont (robotoMedium.withPointHeight (13.0f));
    statusLabel.setJustificationType (juce::Justification::topLeft);

    updateButton.setButtonText ("UPDATE");
    updateButton.setEnabled (false);
    updateButton.addListener (this);
    updateButton.setClickingTogglesState (true);

    // Added in this order, so the caption lies above the left end of the selector.
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (instructionsLabel);
    addAndMakeVisible (deviceSelector);
    addAndMakeVisible (selectDeviceLabel);
    addAndMakeVisible (updateButton);
    addAndMakeVisible (statusLabel);

    // Shown from the click on UPDATE to the end of the update.
    progressBar.setFont (robotoMedium.withPointHeight (9.0f));
    addChildComponent (progressBar);

    deviceSelector.setTextWhenNoChoicesAvailable ("No MIDI Output Enabled");
    deviceSelector.onChange = [this] { device.selectionChanged(); };

    // The port list, then the image check and the first probe.
    device.refresh();
    update.start();
}

MainComponent::~MainComponent()
{
    setLookAndFeel (nullptr);
}

void MainComponent::resized()
{
    const auto width  = getWidth();
    const auto height = getHeight();

    titleLabel.setBounds (0, (int) ((float) height * 0.1f), width, 30);
    instructionsLabel.setBounds (0, titleLabel.getBottom() + 20, width, 60);

    const auto row = instructionsLabel.getBottom() + 20;

    selectDeviceLabel.setBounds (50, row, 180, 30);
    deviceSelector.setBounds ((width - 180) / 2 - 50, row, 180, 30);
    updateButton.setBounds (width - 280, row, 180, 30);

    statusArea = { 50, row + 55, width - 100, height - (row + 55) - 20 };
    statusLabel.setBounds (statusArea.reduced (2));

    // A strip along the right half of the frame's lower inside edge: the longest status text (the
    // failure's nine lines) reaches down there only with its short last line, at the left.
    progressBar.setBounds (statusArea.getCentreX(), statusArea.getBottom() - 16, statusArea.getWidth() / 2 - 8, 12);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (Palette::lightGrey);

    g.setColour (Palette::orange);
    g.drawHorizontalLine (titleLabel.getBottom(), 0.0f, (float) getWidth());
    g.drawRoundedRectangle (statusArea.toFloat(), 6.0f, 1.0f);
}

void MainComponent::timerCallback (int timerID)
{
    // The port list is followed until the request has gone out or the device has been seen.
    if (update.followsThePortList())
        device.refresh();

    update.tick (timerID == probeTimerId ? FirmwareUpdate::Tick::probe : FirmwareUpdate::Tick::step);
    render();
}

void MainComponent::buttonClicked (juce::Button* button)
{
    if (button != &updateButton)
        return;

    if (! device.isOpen() && ! update.getFindings().bootloaderSeen)
        return;

    update.click();

    // Off until the next tick, whatever the click did; orange while a write goes.
    render();
    updateButton.setEnabled (false);
}

void MainComponent::render()
{
    const auto text = statusTextFor (update.shownView());

    if (statusLabel.getText() != text)
        statusLabel.setText (text, juce::dontSendNotification);

    updateButton.setEnabled (update.updateCanStart());
    updateButton.setToggleState (update.updateShownAsGoing(), juce::dontSendNotification);
    deviceSelector.setEnabled (update.selectorEnabled());
    progressBar.setVisible (update.progressVisible());
    progressBar.setPercent (update.progressPercent());
}

bool MainComponent::mayClose()
{
    if (! update.isWriting())
        return true;

    // A second close while the question is up waits for its answer.
    if (closeQuestionShown)
        return false;

    const juce::ScopedValueSetter<bool> showing (closeQuestionShown, true);

    // Stopping cuts the write off, which can leave the device without working firmware.
    const auto keepUpdating = warningBox->ask ("Firmware update in progress",
                                               "The firmware is still being written. Stopping now can leave your "
                                               "ZEM Drum without working firmware.\n\nKeep updating?");
    if (keepUpdating)
        return false;

    // The user's explicit stop: the one way the program ends a write.
    if (update.isWriting())
    {
        update.writeStopped();
        runner.stopWrite();
    }

    return true;
}

bool MainComponent::quitRequested()
{
    const auto mayQuit = update.quitRequested();
    render();
    return mayQuit;
}

bool MainComponent::toolAndImageKnown() const
{
    return runner.getToolFile().getFullPathName().isNotEmpty() && runner.getImageFile().getFullPathName().isNotEmpty();
}

void MainComponent::warnWrongPaths()
{
    warningBox->show ("Warning", "Wrong paths");
}

void MainComponent::holdSession (bool hold)
{
    // Sleep and the session's end held off while the tool writes.
    if (hold)
        sessionHold = SessionHold::forWrite (*this);
    else
        sessionHold.reset();
}

void MainComponent::scheduleResult (int milliseconds)
{
    resultTimer.callAfterDelay (milliseconds, [this]
    {
        update.resultDue();
        render();
    });
}

void MainComponent::allowQuit (int milliseconds)
{
    quitTimer.callAfterDelay (milliseconds, [this]
    {
        if (onQuitAllowed != nullptr)
            onQuitAllowed();
    });
}
}
