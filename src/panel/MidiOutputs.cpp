#include "MidiOutputs.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    class SystemPort : public MidiOutputPort
    {
    public:
        explicit SystemPort (std::unique_ptr<juce::MidiOutput> outputToUse)
            : output (std::move (outputToUse))
        {
        }

        void sendMessageNow (const juce::MidiMessage& message) override
        {
            output->sendMessageNow (message);
        }

    private:
        std::unique_ptr<juce::MidiOutput> output;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SystemPort)
    };

    class SystemOutputs : public MidiOutputs
    {
    public:
        SystemOutputs() = default;

        juce::StringArray getNames() override
        {
            juce::StringArray names;

            for (auto& device : juce::MidiOutput::getAvailableDevices())
                names.add (device.name);

            return names;
        }

        std::unique_ptr<MidiOutputPort> open (int index) override
        {
            // Ports are opened by identifier; the index is a position in the current list.
            auto devices = juce::MidiOutput::getAvailableDevices();

            if (! juce::isPositiveAndBelow (index, devices.size()))
                return {};

            if (auto output = juce::MidiOutput::openDevice (devices.getReference (index).identifier))
                return std::make_unique<SystemPort> (std::move (output));

            return {};
        }

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SystemOutputs)
    };
}

std::unique_ptr<MidiOutputs> MidiOutputs::createSystemOutputs()
{
    return std::make_unique<SystemOutputs>();
}
}
