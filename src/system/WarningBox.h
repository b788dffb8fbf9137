#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** A modal warning or question the user has to close: the system's own box by default. */
    class WarningBox
    {
    public:
        virtual ~WarningBox() = default;

        /** Shows the box and returns once the user has closed it. */
        virtual void show (const juce::String& title, const juce::String& message) = 0;

        /** Asks whether to do something risky, with two buttons: the safe answer, which has the
            focus first and is what every dismissal gives (Escape, Return or Space on it, the
            box's close, Alt+F4), and the risky one. True only for the risky button itself:
            clicked, or pressed with Space or Return once Tab or an arrow key has moved the
            focus onto it. Returns once the box has gone.
        */
        virtual bool confirmRisk (const juce::String& title, const juce::String& question,
                                  const juce::String& safeAnswer, const juce::String& riskyAnswer) = 0;

        /** Closes the question confirmRisk() is asking, if any, with the safe answer: the
            question is moot now (the write it was about has ended).
        */
        virtual void withdrawQuestion() = 0;

        /** The system's box; the boxes drawn by the program itself (Linux) show the focused
            button with a ring of this colour. */
        static std::unique_ptr<WarningBox> createNativeBox (juce::Colour focusRingColour);
    };
}
