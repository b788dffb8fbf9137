#pragma once

#include "update/UpdateView.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** Returns the status text: a log of the steps so far, and what blocks the update or how it ended
        (its lines in StatusTexts.h). */
    juce::String statusTextFor (const UpdateView&);
}
