#include "ZEMDrumFirmwareUpdaterApplication.h"

#include "panel/MainComponent.h"

#include <iostream>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
// The quit signals are watched from here, before the window: main caught them already, and
// one that came meanwhile is acted on when the message loop first runs.
ZEMDrumFirmwareUpdaterApplication::ZEMDrumFirmwareUpdaterApplication()
    : quitSignals (std::make_unique<QuitSignals> ([this] { systemRequestedQuit(); }))
{
}

ZEMDrumFirmwareUpdaterApplication::~ZEMDrumFirmwareUpdaterApplication()
{
    mainWindow = nullptr;
}

const juce::String ZEMDrumFirmwareUpdaterApplication::getApplicationName()    { return "ZEM Drum Firmware Updater"; }
const juce::String ZEMDrumFirmwareUpdaterApplication::getApplicationVersion() { return ZEM_VERSION_STRING; }
bool ZEMDrumFirmwareUpdaterApplication::moreThanOneInstanceAllowed()          { return false; }

void ZEMDrumFirmwareUpdaterApplication::initialise (const juce::String&)
{
    // With no screen there is nowhere to put the window (and placing it would crash).
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::cerr << "ZEM Drum Firmware Updater: no display found; it needs a desktop session "
                     "(is DISPLAY set?)" << std::endl;
        setApplicationReturnValue (1);
        quit();
        return;
    }

    mainWindow = std::make_unique<MainWindow> ("ZEM Drum Firmware Updater");
}

void ZEMDrumFirmwareUpdaterApplication::shutdown()
{
    quitSignals = nullptr;
    mainWindow = nullptr;
}

void ZEMDrumFirmwareUpdaterApplication::anotherInstanceStarted (const juce::String&)
{
}

void ZEMDrumFirmwareUpdaterApplication::systemRequestedQuit()
{
    // Refused during a write (on Windows, WM_QUERYENDSESSION then answers FALSE, since no quit
    // was sent); the panel lets the program end once the write's outcome has been shown.
    if (mainWindow != nullptr)
    {
        if (auto* panel = dynamic_cast<MainComponent*> (mainWindow->getContentComponent()))
        {
            if (panel->quitRequested())
                MainWindow::quitAfterRequest (*panel);

            return;
        }
    }

    quit();
}
}
