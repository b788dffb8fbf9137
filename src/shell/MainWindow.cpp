#include "ZEMDrumFirmwareUpdaterApplication.h"

#include "panel/MainComponent.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
ZEMDrumFirmwareUpdaterApplication::MainWindow::MainWindow (const juce::String& name)
    : MainWindow (name, std::make_unique<MainComponent>())
{
}

ZEMDrumFirmwareUpdaterApplication::MainWindow::MainWindow (const juce::String& name,
                                                           std::unique_ptr<juce::Component> content)
    : DocumentWindow (name,
                      juce::Desktop::getInstance().getDefaultLookAndFeel()
                          .findColour (juce::ResizableWindow::backgroundColourId),
                      DocumentWindow::minimiseButton | DocumentWindow::closeButton,
                      false)
{
    // Put on the desktop only once it has its size: made at the size a DocumentWindow starts
    // with (128 x 128) and resized while a window manager was taking it in, the window was now
    // and then kept at that size (openbox).
    setUsingNativeTitleBar (true);
    setContentOwned (content.release(), true);

    // The window passes the keyboard focus on to the first control of its content that takes
    // it, whenever it is activated; taking it itself, it would leave Tab nowhere to go.
    setWantsKeyboardFocus (false);

    // A quit request that waited for the write's end: the exit code tells how it went.
    if (auto* panel = dynamic_cast<MainComponent*> (getContentComponent()))
        panel->onQuitAllowed = [panel] { quitAfterRequest (*panel); };

    centreWithSize (getWidth(), getHeight());
    addToDesktop();
    setVisible (true);
}

void ZEMDrumFirmwareUpdaterApplication::MainWindow::closeButtonPressed()
{
    // While the firmware is being written, the panel asks first; only its stop button ends the
    // write, and the window then closes through onQuitAllowed. The exit code tells the outcome:
    // 1 after a write that failed or was stopped.
    if (auto* panel = dynamic_cast<MainComponent*> (getContentComponent()))
    {
        if (! panel->mayClose())
            return;

        if (auto* application = juce::JUCEApplication::getInstance())
            application->setApplicationReturnValue (panel->writeWentWrong() ? 1 : 0);
    }

    juce::JUCEApplication::quit();
}

void ZEMDrumFirmwareUpdaterApplication::MainWindow::quitAfterRequest (const MainComponent& panel)
{
    // 0 after a success or with no write; 1 after a write that failed or was stopped.
    if (auto* application = juce::JUCEApplication::getInstance())
        application->setApplicationReturnValue (panel.writeWentWrong() ? 1 : 0);

    juce::JUCEApplication::quit();
}
}
