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
                      DocumentWindow::minimiseButton | DocumentWindow::closeButton)
{
    setUsingNativeTitleBar (true);
    setContentOwned (content.release(), true);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void ZEMDrumFirmwareUpdaterApplication::MainWindow::closeButtonPressed()
{
    // While the firmware is being written, the panel asks first. The system's own quit request
    // (log-off, shut-down) goes straight to the application and ends at once.
    if (auto* panel = dynamic_cast<MainComponent*> (getContentComponent()))
        if (! panel->mayClose())
            return;

    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
}
