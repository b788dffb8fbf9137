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
            box's close, Alt+F4), and the risky one. `answered` is called on the message thread
            once the box has gone, with true only for the risky button itself: clicked, or
            pressed with Space or Return once Tab or an arrow key has moved the focus onto it.

            The box that the program draws itself (Linux) is asked without a modal loop of its
            own: this returns at once and the answer comes later. (JUCE 7.0.5's Linux event
            loop can miss a quit that comes while a callback ran a nested loop, and the
            program then never ended after the stop button.) Windows' own box answers before
            this returns. A box deleted with its question up calls nothing.
        */
        virtual void askToConfirmRisk (const juce::String& title, const juce::String& question,
                                       const juce::String& safeAnswer, const juce::String& riskyAnswer,
                                       std::function<void (bool risky)> answered) = 0;

        /** Closes the question askToConfirmRisk() is asking, if any, with the safe answer: the
            question is moot now (the write it was about has ended).
        */
        virtual void withdrawQuestion() = 0;

        /** The system's box; the boxes drawn by the program itself (Linux) show the focused
            button with a ring of this colour. */
        static std::unique_ptr<WarningBox> createNativeBox (juce::Colour focusRingColour);
    };
}
