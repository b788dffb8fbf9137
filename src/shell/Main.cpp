#include "system/StandardStreams.h"
#include "shell/ZEMDrumFirmwareUpdaterApplication.h"

// START_JUCE_APPLICATION, with the quit signals caught and the standard streams made safe
// before JUCE starts.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wmissing-prototypes")
JUCE_CREATE_APPLICATION_DEFINE (ZQ::Hardware::ZEMDrumFirmwareUpdater::ZEMDrumFirmwareUpdaterApplication)

extern "C" JUCE_MAIN_FUNCTION
{
    ZQ::Hardware::ZEMDrumFirmwareUpdater::QuitSignals::catchFromStart();
    ZQ::Hardware::ZEMDrumFirmwareUpdater::prepareStandardStreams();

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (JUCE_MAIN_FUNCTION_ARGS);
}
JUCE_END_IGNORE_WARNINGS_GCC_LIKE
