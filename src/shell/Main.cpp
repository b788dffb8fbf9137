#include <juce_gui_basics/juce_gui_basics.h>

#include "shell/MainWindow.h"

#include <iostream>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
class ZEMDrumFirmwareUpdaterApplication : public juce::JUCEApplication
{
public:
    ZEMDrumFirmwareUpdaterApplication() = default;

    ~ZEMDrumFirmwareUpdaterApplication() override
    {
        mainWindow = nullptr;
    }

    const juce::String getApplicationName() override    { return "ZEM Drum Firmware Updater"; }
    const juce::String getApplicationVersion() override { return ZEM_VERSION_STRING; }
    bool moreThanOneInstanceAllowed() override          { return false; }

    void initialise (const juce::String&) override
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

    void shutdown() override
    {
        mainWindow = nullptr;
    }

    void anotherInstanceStarted (const juce::String&) override
    {
    }

    void systemRequestedQuit() override
    {
        quit();
    }

private:
    std::unique_ptr<MainWindow> mainWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZEMDrumFirmwareUpdaterApplication)
};
}

START_JUCE_APPLICATION (ZQ::Hardware::ZEMDrumFirmwareUpdater::ZEMDrumFirmwareUpdaterApplication)
