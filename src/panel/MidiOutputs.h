#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** One open MIDI output port. */
    class MidiOutputPort
    {
    public:
        virtual ~MidiOutputPort() = default;

        /** Sends the message through the port at once. */
        virtual void sendMessageNow (const juce::MidiMessage& message) = 0;
    };

    /** The machine's MIDI output ports: the system's by default, a stand-in in tests. */
    class MidiOutputs
    {
    public:
        virtual ~MidiOutputs() = default;

        /** The port names, in the system's order. The system's own list is read at most twice
            a second; calls in between return the list last read.
        */
        virtual juce::StringArray getNames() = 0;

        /** Opens the port at this position of getNames(); nullptr if it cannot be opened. */
        virtual std::unique_ptr<MidiOutputPort> open (int index) = 0;

        /** Returns the system's MIDI outputs. */
        static std::unique_ptr<MidiOutputs> createSystemOutputs();
    };
}
