#include "shell/ZEMDrumFirmwareUpdaterApplication.h"

START_JUCE_APPLICATION (ZQ::Hardware::ZEMDrumFirmwareUpdater::ZEMDrumFirmwareUpdaterApplication)
