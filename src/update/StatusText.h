#pragma once

#include "update/UpdateView.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** The status text: a log of the steps so far, and what holds the update or how it ended
        (its lines in StatusTexts.h). */
    juce::String statusTextFor (const UpdateView&);
}
