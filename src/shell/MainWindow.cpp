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

    // A quit request that waited for the write's end.
    if (auto* panel = dynamic_cast<MainComponent*> (getContentComponent()))
        panel->onQuitAllowed = [] { juce::JUCEApplication::quit(); };

    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void ZEMDrumFirmwareUpdaterApplication::MainWindow::closeButtonPressed()
{
    // While the firmware is being written, the panel asks first; its "stop" ends the write.
    if (auto* panel = dynamic_cast<MainComponent*> (getContentComponent()))
        if (! panel->mayClose())
            return;

    juce::JUCEApplication::quit();
}
}
