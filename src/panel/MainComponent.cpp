#include "MainComponent.h"

#include "BinaryData.h"
#include "panel/Palette.h"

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

MainComponent::MainComponent (std::unique_ptr<MidiOutputs> outputs, std::unique_ptr<WarningBox> box)
    : midiOutputs (std::move (outputs)),
      warningBox (std::move (box)),
      robotoMediumTypeface (juce::Typeface::createSystemTypefaceFor (BinaryData::RobotoMedium_ttf,
                                                                     (size_t) BinaryData::RobotoMedium_ttfSize)),
      lookAndFeel (robotoMediumTypeface)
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
    deviceSelector.onChange = [this] { deviceSelectionChanged(); };

    bootloaderMessage = createBootloaderMessage();

    locateTools();
    checkFirmwareImage();
    refreshDeviceList();
    probeBootloader();
}

MainComponent::~MainComponent()
{
    setLookAndFeel (nullptr);

    // A probe ends with the program. A write is never ended here: it was ended by the user's
    // "stop" (mayClose), or it goes on to its end without the program.
    if (probeProcess != nullptr)
        probeProcess->kill();

    // Reaped before the program goes on, so nothing of them is left behind.
    if (writeStopped)
        flashProcess.waitForEnd (1000);

    if (probeProcess != nullptr)
        probeProcess->waitForEnd (1000);
}

bool MainComponent::isWriting() const
{
    return flashingRunStarted() && flashProcess.isRunning();
}

bool MainComponent::mayClose()
{
    if (! isWriting())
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
    if (isWriting())
    {
        writeStopped = true;
        flashProcess.kill();
    }

    return true;
}

bool MainComponent::quitRequested()
{
    if (! isWriting())
        return true;

    // The write goes on; the program ends once its outcome has been shown.
    closingAfterWrite = true;
    statusText = statusTextFor (currentView (state));
    statusLabel.setText (statusText, juce::dontSendNotification);
    return false;
}

void MainComponent::allowWaitingQuit (int delayMilliseconds)
{
    if (! closingAfterWrite)
        return;

    quitTimer.callAfterDelay (delayMilliseconds, [this]
    {
        if (onQuitAllowed != nullptr)
            onQuitAllowed();
    });
}

void MainComponent::buttonClicked (juce::Button* button)
{
    if (button != &updateButton)
        return;

    if (midiOutput != nullptr || findings.bootloaderSeen)
    {
        updateButton.setEnabled (false);
        startFlashing();
    }
}
}
