#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** A ring of the given colour drawn just outside the focused component, for a look's
        createFocusOutlineForComponent(). It leaves the component's own drawing as it is.
    */
    std::unique_ptr<juce::FocusOutline> createFocusRing (juce::Colour colour);

    /** How far the ring lies outside the component, and its thickness, in pixels. */
    constexpr int focusRingGap = 2;
    constexpr int focusRingThickness = 2;
}
