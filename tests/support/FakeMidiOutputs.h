/*
 * Stands in for the MIDI output side and the warning box in tests. FakeMidiOutputs and every Port
 * it opens share one FakeMidiState with the test through shared_ptr, so the test sets names and
 * refused ports beforehand and reads opens, sent bytes and live handles afterwards, whichever
 * object is released first. RecordingWarningBox appends each warning or question to a shared list
 * and answers questions at once from a shared flag.
 */
#pragma once

#include "panel/MidiOutputs.h"
#include "system/WarningBox.h"

#include <functional>
#include <set>
#include <vector>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** What the fake MIDI side lists, refuses, and was sent. Shared with the test. */
    struct FakeMidiState
    {
        juce::StringArray names;
        std::set<juce::String> refusedNames;        // ports that will not open
        std::vector<juce::String> opened;           // every open, by port name
        std::vector<std::pair<juce::String, std::vector<juce::uint8>>> sent;   // port name, bytes
        int openPorts = 0;                          // handles not yet released
        std::function<void (const juce::String&, const juce::MidiMessage&)> onSend;
    };

    class FakeMidiOutputs : public MidiOutputs
    {
    public:
        explicit FakeMidiOutputs (std::shared_ptr<FakeMidiState> stateToUse) : state (std::move (stateToUse)) {}

        juce::StringArray getNames() override { return state->names; }

        // An index outside names or a refused name yields an empty pointer and records nothing;
        // only a successful open is added to opened, so with names {"A","B"} and "B" refused, open
        // (1) is null and opened stays empty.
        std::unique_ptr<MidiOutputPort> open (int index) override
        {
            if (! juce::isPositiveAndBelow (index, state->names.size()))
                return {};

            auto name = state->names[index];

            if (state->refusedNames.count (name) > 0)
                return {};

            state->opened.push_back (name);
            return std::make_unique<Port> (state, name);
        }

    private:
        struct Port : public MidiOutputPort
        {
            // openPorts rises here and falls in the destructor, so it counts the ports whose
            // handle the caller still holds.
            Port (std::shared_ptr<FakeMidiState> s, juce::String n) : state (std::move (s)), name (std::move (n))
            {
                ++state->openPorts;
            }

            ~Port() override { --state->openPorts; }

            void sendMessageNow (const juce::MidiMessage& message) override
            {
                auto* data = message.getRawData();
                // The bytes are recorded before onSend runs, so a callback already finds its own
                // message in sent.
                state->sent.push_back ({ name, { data, data + message.getRawDataSize() } });

                if (state->onSend)
                    state->onSend (name, message);
            }

            std::shared_ptr<FakeMidiState> state;
            juce::String name;
        };

        std::shared_ptr<FakeMidiState> state;
    };

    /** Records each warning and question instead of showing it; answers questions as told
        (true: the safe answer). */
    class RecordingWarningBox : public WarningBox
    {
    public:
        explicit RecordingWarningBox (std::shared_ptr<juce::StringArray> shownToUse,
                                      std::shared_ptr<bool> answerToGive = std::make_shared<bool> (true))
            : shown (std::move (shownToUse)), answer (std::move (answerToGive)) {}

        void show (const juce::String& title, const juce::String& message) override
        {
            shown->add (title + ": " + message);
        }

        void askToConfirmRisk (const juce::String& title, const juce::String& question,
                               const juce::String& safeAnswer, const juce::String& riskyAnswer,
                               std::function<void (bool)> answered) override
        {
            shown->add (title + ": " + question + " [" + safeAnswer + "] [" + riskyAnswer + "]");
            // The callback runs before this call returns, with the flag inverted: the default true
            // passes false, the answer the class comment calls safe.
            answered (! *answer);
        }

        void withdrawQuestion() override
        {
            // Its questions are answered at once: there is never one to withdraw.
        }

    private:
        std::shared_ptr<juce::StringArray> shown;
        std::shared_ptr<bool> answer;
    };
}
