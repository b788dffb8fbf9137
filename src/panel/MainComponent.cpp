#include "MainComponent.h"

#include "BinaryData.h"
#include "panel/Palette.h"
#include "system/StandardStreams.h"
#include "update/StatusText.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    using RunnerWriteStart = WriteStart;      // the runner's; the update's is Commands::WriteStart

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

    juce::String programVersion()
    {
        if (auto* application = juce::JUCEApplicationBase::getInstance())
            return application->getApplicationVersion();

        return "(version unknown)";
    }
}

MainComponent::MainComponent()
    : MainComponent (MidiOutputs::createSystemOutputs(), WarningBox::createNativeBox (Palette::orange),
                     DfuUtilityRunner::findProgramFolder(),
                     std::make_unique<SupportLog> (SupportLog::findUsersFolder(), programVersion()))
{
}

MainComponent::MainComponent (std::unique_ptr<MidiOutputs> outputs, std::unique_ptr<WarningBox> box,
                              juce::File programFolder, std::unique_ptr<SupportLog> log,
                              std::unique_ptr<Announcer> announcerToUse)
    : warningBox (std::move (box)),
      supportLog (std::move (log)),
      runner (std::move (programFolder)),
      robotoMediumTypeface (juce::Typeface::createSystemTypefaceFor (BinaryData::RobotoMedium_ttf,
                                                                     (size_t) BinaryData::RobotoMedium_ttfSize)),
      lookAndFeel (robotoMediumTypeface),
      announcer (std::move (announcerToUse)),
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

    // Its toggle state only colours its caption while a write goes (render()): to assistive
    // technology it stays a plain button, whose one action is the click.
    updateButton.setTitle ("UPDATE");

    // The caption names the selector to a screen reader, which then needs it no more itself.
    deviceSelector.setTitle (selectDeviceLabel.getText());
    selectDeviceLabel.setAccessible (false);

    for (auto* control : std::initializer_list<juce::Component*> { &deviceSelector, &updateButton })
        control->setHasFocusOutline (true);

    deviceSelector.setExplicitFocusOrder (1);
    updateButton.setExplicitFocusOrder (2);

    // Added in this order, so the caption lies above the left end of the selector.
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (instructionsLabel);
    addAndMakeVisible (deviceSelector);
    addAndMakeVisible (selectDeviceLabel);
    addAndMakeVisible (updateButton);
    addAndMakeVisible (statusLabel);

    // Shown from the click on UPDATE to the end of the update.
    progressBar.setFont (robotoMedium.withPointHeight (9.0f));
    progressBar.setTitle ("Firmware update progress");
    addChildComponent (progressBar);

    deviceSelector.setTextWhenNoChoicesAvailable ("No MIDI Output Enabled");
    deviceSelector.onChange = [this] { device.selectionChanged(); };

    if (supportLog != nullptr)
    {
        runner.setRecorder (supportLog.get());
        receiveSystemMessages ([log = supportLog.get()] (const char* message) { log->noteSystemMessage (message); });
    }

    // The port list, then the image check and the first probe.
    refreshPorts();
    update.start (readWorld());
}

MainComponent::~MainComponent()
{
    if (supportLog != nullptr)
    {
        receiveSystemMessages (nullptr);
        supportLog->noteOutcome (describeOutcome());
        runner.setRecorder (nullptr);
    }

    setLookAndFeel (nullptr);
}

void MainComponent::refreshPorts()
{
    device.refresh();
    const auto port = device.getSelectedName();

    if (supportLog != nullptr && port != portLogged)
        supportLog->notePort (port);     // "none" at the start too

    portLogged = port;
}

juce::String MainComponent::describeOutcome() const
{
    using Kind = UpdateOutcome::Kind;
    const auto outcome = update.getOutcome();

    if (update.wasStopped())
        return "the write was stopped by the user";

    switch (outcome.kind)
    {
        case Kind::success:                     return "the firmware was written";
        case Kind::failure:
            switch (outcome.cause)
            {
                case FlashVerdict::Cause::disconnected: return "the write failed: the device was disconnected";
                case FlashVerdict::Cause::refused:      return "the write failed: the device refused the firmware";
                case FlashVerdict::Cause::notWritten:   return "the write failed: dfu-util ended without writing";
                case FlashVerdict::Cause::severalDrums: return "the write failed: more than one drum in bootloader mode";
                case FlashVerdict::Cause::unknown:
                default:                                return "the write failed";
            }
        case Kind::noBootloader:                return "the device never came into bootloader mode";
        case Kind::noBootloaderCannotBeOpened:  return "the device in bootloader mode could not be opened";
        case Kind::none:
        default:                                break;
    }

    return update.isWriting() ? "the program ended during the write, which goes on without it"
                              : "the program ended before any write";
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
    JUCE_ASSERT_MESSAGE_THREAD

    // The port list is read until the request has gone out or the device has been seen.
    if (update.needsThePort())
        refreshPorts();

    update.tick (timerID == probeTimerId ? FirmwareUpdate::Tick::probe : FirmwareUpdate::Tick::step, readWorld());
    render();
}

void MainComponent::buttonClicked (juce::Button* button)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (button != &updateButton)
        return;

    update.click (readWorld());

    // Off until the next tick, whatever the click did; orange while a write goes.
    render();
    updateButton.setEnabled (false);
}

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    // Return is the button's own; Space presses it too, as on every system's buttons.
    if (key == juce::KeyPress::spaceKey && updateButton.hasKeyboardFocus (false) && updateButton.isEnabled())
    {
        updateButton.triggerClick();
        return true;
    }

    return false;
}

World MainComponent::readWorld() const
{
    World world;
    world.portListed = device.isSelected();
    world.portOpen = device.isOpen();
    world.toolAndImageKnown = runner.knowsToolAndImage();
    world.insideZip = runner.isInsideZip();
    world.programPathNotUtf8 = programPathNotUtf8;
    world.sessionHoldSettled = sessionHold != nullptr
                                && (sessionHold->hasAnswered()
                                     || juce::Time::getMillisecondCounter() - sessionHoldAskedAt
                                            >= (juce::uint32) SessionHold::answerWaitMilliseconds);
    world.earlierWriteRuns = runner.earlierWriteRuns();

    if (const auto answer = runner.probeAnswer())
    {
        world.probe.answered = true;
        world.probe.couldNotRun = answer->couldNotRun;
        world.probe.verdict = answer->verdict;
    }

    world.probe.ended = runner.probeHasEnded();

    const auto run = runner.writeRun();
    world.write.couldNotRun = run.couldNotRun;
    world.write.running = run.running;
    world.write.percent = run.percent;
    world.write.verdict = run.verdict;
    return world;
}

void MainComponent::render()
{
    const auto text = statusTextFor (update.getView());

    if (statusLabel.getText() != text)
    {
        announceNewLines (statusLabel.getText(), text);
        statusLabel.setText (text, juce::dontSendNotification);
        statusLog.note (text);

        if (supportLog != nullptr)
            supportLog->noteStatus (text);
    }

    updateButton.setEnabled (update.updateCanStart());
    updateButton.setToggleState (update.isUpdateUnderway(), juce::dontSendNotification);
    deviceSelector.setEnabled (update.isSelectorEnabled());
    progressBar.setVisible (update.isProgressVisible());
    progressBar.setPercent (update.getProgressPercent());

    // A close question about a write that has ended is moot: it goes, and the outcome shows.
    if (closeQuestionShown && ! update.isWriting())
        warningBox->withdrawQuestion();

    keepTheFocusOnAControl();
}

void MainComponent::announceNewLines (const juce::String& before, const juce::String& now)
{
    const auto oldLines = juce::StringArray::fromLines (before);
    const auto newLines = juce::StringArray::fromLines (now);

    // The status is a log: the lines from the first that differs on are new.
    int first = 0;

    while (first < newLines.size() && first < oldLines.size() && newLines[first] == oldLines[first])
        ++first;

    juce::StringArray said;

    for (int i = first; i < newLines.size(); ++i)
        if (newLines[i].isNotEmpty())
            said.add (newLines[i]);

    if (said.isEmpty())
        return;

    // The outcome interrupts whatever is being read; every other line waits its turn.
    announcer->announce (said.joinIntoString ("\n"), update.getView().resultShown ? Announcer::Priority::high
                                                                                  : Announcer::Priority::medium);
}

void MainComponent::keepTheFocusOnAControl()
{
    auto* peer = getPeer();

    if (peer == nullptr || ! peer->isFocused() || closeQuestionShown || isCurrentlyBlockedByAnotherModalComponent())
        return;

    for (auto* control : std::initializer_list<juce::Component*> { &deviceSelector, &updateButton })
        if (control->hasKeyboardFocus (true) && control->isEnabled())
            return;

    if (updateButton.isEnabled())
        updateButton.grabKeyboardFocus();
    else if (deviceSelector.isEnabled())
        deviceSelector.grabKeyboardFocus();
}

bool MainComponent::mayClose()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! update.isWriting())
        return true;

    // A second close while the question is up waits for its answer.
    if (closeQuestionShown)
        return false;

    // Stopping cuts the write off, which can leave the device without working firmware. Only
    // the stop button stops: every other way of closing the question keeps the update going.
    // The answer may come later; the window closes then, through onQuitAllowed.
    closeQuestionShown = true;
    warningBox->askToConfirmRisk (closeQuestionTitle, closeQuestionText, keepUpdatingAnswer, stopUpdatingAnswer,
                                  [this] (bool stop) { closeQuestionAnswered (stop); });
    return false;
}

void MainComponent::closeQuestionAnswered (bool stop)
{
    JUCE_ASSERT_MESSAGE_THREAD
    closeQuestionShown = false;

    if (! stop || ! update.isWriting())
        return;

    // The user's explicit stop: the one way the program ends a write. The window closes, with
    // the exit code of a stopped write.
    update.stopRequested();

    if (onQuitAllowed != nullptr)
        onQuitAllowed();
}

bool MainComponent::writeWentWrong() const
{
    return update.wasStopped() || update.getOutcome().kind == UpdateOutcome::Kind::failure;
}

bool MainComponent::quitRequested()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto mayQuit = update.quitRequested (readWorld());
    render();
    return mayQuit;
}

void MainComponent::warnOfWrongPaths()
{
    warningBox->show ("Warning", "Wrong paths");
}

MainComponent::ImageCopy MainComponent::copyImageForWrite()
{
    const auto copy = runner.copyImageForWrite();
    return { copy.fault, copy.copied };
}

MainComponent::WriteStart MainComponent::startWrite()
{
    // The hold, asked for at the click and answered by now (or waited for long enough), is
    // handed on to the tool, so that it lasts as long as the tool runs.
    std::optional<InheritedHandle> hold;

    if (sessionHold != nullptr)
        hold = sessionHold->handleForTheTool (0);

    switch (runner.startWrite (hold))
    {
        case RunnerWriteStart::started:         return WriteStart::started;
        case RunnerWriteStart::markHeld:        return WriteStart::markHeld;
        case RunnerWriteStart::noMark:          return WriteStart::noMark;
        case RunnerWriteStart::toolCannotStart:
        default:                                return WriteStart::toolCannotStart;
    }
}

bool MainComponent::startSessionHold()
{
    // Sleep and the session's end held off while the tool writes; the write waits for the
    // system's answer (readWorld()).
    sessionHold = SessionHold::forWrite (*this);
    sessionHoldAskedAt = juce::Time::getMillisecondCounter();
    return sessionHold->hasAnswered();
}

void MainComponent::endSessionHold()
{
    sessionHold.reset();
}

void MainComponent::showResultAfter (int milliseconds)
{
    resultTimer.callAfterDelay (milliseconds, [this]
    {
        update.resultDue();
        render();
    });
}

void MainComponent::quitAfter (int milliseconds)
{
    quitTimer.callAfterDelay (milliseconds, [this]
    {
        if (onQuitAllowed != nullptr)
            onQuitAllowed();
    });
}
}
