#pragma once

#include <juce_core/juce_core.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** A modal warning or question the user has to close: the system's own box by default. */
    class WarningBox
    {
    public:
        virtual ~WarningBox() = default;

        /** Shows the box and returns once the user has closed it. */
        virtual void show (const juce::String& title, const juce::String& message) = 0;

        /** Asks whether to do something risky, with two buttons: the safe answer, which is the
            default (Return, Escape, the box's close and any other way of dismissing it give
            it), and the risky one. True only for the risky button itself. Returns once the box
            has gone.
        */
        virtual bool confirmRisk (const juce::String& title, const juce::String& question,
                                  const juce::String& safeAnswer, const juce::String& riskyAnswer) = 0;

        static std::unique_ptr<WarningBox> createNativeBox();
    };
}
