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
            // The panel asks on every 40 ms tick, but each listing costs the system real work (on
            // Linux it opens and closes an ALSA sequencer client, and prints an error when there
            // is none), so the list is read anew at most twice a second.
            const auto now = juce::Time::getMillisecondCounter();

            if (! hasListed || now - lastListed >= relistIntervalMilliseconds)
            {
                devices = juce::MidiOutput::getAvailableDevices();
                lastListed = now;
                hasListed = true;
            }

            juce::StringArray names;

            for (auto& device : devices)
                names.add (device.name);

            return names;
        }

        std::unique_ptr<MidiOutputPort> open (int index) override
        {
            // Ports are opened by identifier: the one at this position of the list last returned.
            if (! hasListed)
                getNames();

            if (! juce::isPositiveAndBelow (index, devices.size()))
                return {};

            if (auto output = juce::MidiOutput::openDevice (devices.getReference (index).identifier))
                return std::make_unique<SystemPort> (std::move (output));

            return {};
        }

    private:
        static constexpr juce::uint32 relistIntervalMilliseconds = 500;

        juce::Array<juce::MidiDeviceInfo> devices;
        juce::uint32 lastListed = 0;
        bool hasListed = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SystemOutputs)
    };
}

std::unique_ptr<MidiOutputs> MidiOutputs::createSystemOutputs()
{
    return std::make_unique<SystemOutputs>();
}
}
