// The program's window and panel on one fake MIDI port named "ZEM Drum" (sending does nothing),
// with the real native warning box. Wine has no MIDI ports, so this is how the Wine tests reach
// the case of an open device port with no bootloader seen.

#include "shell/ZEMDrumFirmwareUpdaterApplication.h"
#include "support/FakeMidiOutputs.h"

#include "panel/MainComponent.h"
#include "panel/Palette.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
class WineHarnessApplication : public juce::JUCEApplication
{
public:
    WineHarnessApplication() = default;

    const juce::String getApplicationName() override    { return "ZEM Wine Harness"; }
    const juce::String getApplicationVersion() override { return ZEM_VERSION_STRING; }
    bool moreThanOneInstanceAllowed() override          { return true; }

    void initialise (const juce::String&) override
    {
        auto midi = std::make_shared<FakeMidiState>();
        midi->names.add ("ZEM Drum");

        mainWindow = std::make_unique<MainWindow> ("ZEM Drum Firmware Updater",
                                                   std::make_unique<MainComponent> (std::make_unique<FakeMidiOutputs> (midi),
                                                                                    WarningBox::createNativeBox (Palette::orange)));
    }

    void shutdown() override
    {
        mainWindow = nullptr;
    }

    void systemRequestedQuit() override
    {
        quit();
    }

private:
    using MainWindow = ZEMDrumFirmwareUpdaterApplication::MainWindow;
    std::unique_ptr<MainWindow> mainWindow;
};
}

START_JUCE_APPLICATION (ZQ::Hardware::ZEMDrumFirmwareUpdater::WineHarnessApplication)
