#pragma once

#include "support/FakeMidiOutputs.h"
#include "support/RestartRequest.h"
#include "support/ToolRun.h"

#include <juce_events/juce_events.h>

#include <cstdlib>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** One emulated DFU device as its store of files shows it (see emulator/README.md). */
    class EmulatedDfuDevice
    {
    public:
        explicit EmulatedDfuDevice (juce::File storeFolder) : folder (std::move (storeFolder)) {}

        juce::File file (const char* name) const           { return folder.getChildFile (name); }

        void plugIn() const                                { file ("present").create(); }
        bool isInBootloader() const                        { return file ("present").existsAsFile(); }
        bool wasReset() const                              { return file ("reset").existsAsFile(); }

        /** The DFU state's name, as the device keeps it between runs ("dfuIDLE" when it has none). */
        juce::String dfuState() const
        {
            auto lines = juce::StringArray::fromLines (file ("state").loadFileAsString());
            return lines.size() > 1 ? lines[1] : juce::String ("dfuIDLE");
        }

        juce::MemoryBlock received() const
        {
            juce::MemoryBlock bytes;
            file ("received").loadFileAsData (bytes);
            return bytes;
        }

        /** A line per request and per open. */
        juce::String requestLog() const                    { return file ("log").loadFileAsString(); }

        bool wasOpened() const                             { return requestLog().contains ("OPEN "); }

        /** Whether a tool read from or wrote into the device. */
        bool sawTransfers() const
        {
            auto log = requestLog();
            return log.contains ("DNLOAD ") || log.contains ("UPLOAD ") || received().getSize() > 0;
        }

    protected:
        juce::File folder;
    };

    /**
        The drum machine as the panel meets it: a MIDI port that reboots the machine into its
        bootloader when it gets the request, and then the USB DFU device that the emulator
        (loaded into the real dfu-util) presents. The device lives in a folder of its own,
        ZEM_EMU_DIR, so tests that run side by side do not share one. Other DFU devices can be
        put on the same bus beside it (attach).
    */
    class EmulatedZemDrum : public EmulatedDfuDevice
    {
    public:
        static constexpr const char* portName = "ZEM Drum MIDI 1";
        static constexpr int restartMilliseconds = 300;

        explicit EmulatedZemDrum (std::shared_ptr<FakeMidiState> midiToUse)
            : EmulatedDfuDevice (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                     .getChildFile ("zem-emulated-drum-" + juce::Uuid().toString())),
              midi (std::move (midiToUse))
        {
            folder.createDirectory();
            ::setenv ("ZEM_EMU_DIR", folder.getFullPathName().toRawUTF8(), 1);
            ::unsetenv ("ZEM_EMU_EXTRA");
            ::unsetenv ("ZEM_EMU_FAULT");
            ::unsetenv ("ZEM_EMU_UPLOAD_DELAY_MS");
            ::unsetenv ("ZEM_EMU_FLASH_SIZE");

            std::weak_ptr<int> token = alive;

            midi->onSend = [this, token] (const juce::String& port, const juce::MidiMessage& message)
            {
                auto* data = message.getRawData();

                if (port != portName || std::vector<juce::uint8> (data, data + message.getRawDataSize()) != restartRequestBytes)
                    return;

                ++restartRequests;
                midi->names.removeString (portName);

                auto comingUp = alsoRestarting;
                comingUp.add (file ("present"));

                juce::Timer::callAfterDelay (restartMilliseconds, [token, comingUp]
                {
                    if (! token.expired())
                        for (auto& presentFile : comingUp)
                            presentFile.create();
                });
            };
        }

        ~EmulatedZemDrum()
        {
            midi->onSend = nullptr;
            ::unsetenv ("ZEM_EMU_DIR");
            ::unsetenv ("ZEM_EMU_EXTRA");
            ::unsetenv ("ZEM_EMU_FAULT");
            ::unsetenv ("ZEM_EMU_UPLOAD_DELAY_MS");
            folder.deleteRecursively();
        }

        static void setFault (const juce::String& fault)    { ::setenv ("ZEM_EMU_FAULT", fault.toRawUTF8(), 1); }
        static void setUploadDelay (int milliseconds)      { ::setenv ("ZEM_EMU_UPLOAD_DELAY_MS", juce::String (milliseconds).toRawUTF8(), 1); }

        /** Puts another DFU device on the bus, not yet plugged in: "foreign" (another product's
            bootloader, 0483:df11) or "zem" (a second ZEM Drum). */
        EmulatedDfuDevice attach (const juce::String& extra)
        {
            extras.addIfNotAlreadyThere (extra);
            ::setenv ("ZEM_EMU_EXTRA", extras.joinIntoString (",").toRawUTF8(), 1);

            folder.getChildFile (extra).createDirectory();
            return EmulatedDfuDevice (folder.getChildFile (extra));
        }

        /** The device comes up in bootloader mode together with this machine, on its request. */
        void restartsWithThisOne (const EmulatedDfuDevice& device)  { alsoRestarting.add (device.file ("present")); }

        /** Every run of the tool, as the dfu-util wrapper beside the test binary noted it. */
        std::vector<ToolRun> toolRuns() const              { return ToolRun::readWrapperLog (file ("runs")); }
        int countRuns (bool probes) const                  { return ToolRun::count (toolRuns(), probes); }

        /** Starts a read-out with the given dfu-util and ends it once the device is mid-upload,
            as a program killed at that point would. Returns the device's state then. */
        juce::String interruptAReadOut (const juce::File& tool)
        {
            ::setenv ("ZEM_EMU_UPLOAD_DELAY_MS", "2000", 1);

            juce::ChildProcess readOut;
            readOut.start ({ tool.getFullPathName(), "-c", "1", "-i", "0", "-a", "0",
                             "-U", file ("read-out").getFullPathName() }, 0);

            for (int i = 0; i < 300 && dfuState() != "dfuUPLOAD-IDLE"; ++i)
                juce::Thread::sleep (10);

            readOut.kill();
            readOut.waitForProcessToFinish (1000);
            ::unsetenv ("ZEM_EMU_UPLOAD_DELAY_MS");
            return dfuState();
        }

        int restartRequests = 0;

    private:
        std::shared_ptr<FakeMidiState> midi;
        juce::StringArray extras;
        juce::Array<juce::File> alsoRestarting;
        std::shared_ptr<int> alive = std::make_shared<int> (0);
    };
}
