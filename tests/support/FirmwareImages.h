#pragma once

#include <juce_core/juce_core.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** Firmware images for the panel's checks: the good one the build puts beside the test
        program, and copies of it damaged as downloads and mix-ups damage them.
    */
    struct FirmwareImages
    {
        static juce::File good()
        {
            // Found before any panel changes the working folder: a test program started by a
            // relative path is found relative to the folder it was started from.
            static const auto file = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                         .getSiblingFile ("ZEM_Drum.dfu");
            return file;
        }

        static juce::MemoryBlock goodBytes()
        {
            juce::MemoryBlock bytes;
            good().loadFileAsData (bytes);
            jassert (bytes.getSize() > 100);
            return bytes;
        }

        static bool writeGood (const juce::File& file)      { return write (file, goodBytes()); }

        /** Its last 100 bytes cut off, as an interrupted download leaves it: no suffix. */
        static bool writeCut (const juce::File& file)
        {
            auto bytes = goodBytes();
            bytes.setSize (bytes.getSize() - 100);
            return write (file, bytes);
        }

        /** A suffix that dfu-suffix made for another product, 0483:df11. */
        static bool writeForeign (const juce::File& file)
        {
            auto bytes = goodBytes();
            bytes.setSize (bytes.getSize() - 16);

            if (! write (file, bytes))
                return false;

            juce::ChildProcess tool;

            if (! tool.start ({ ZEM_DFU_SUFFIX, "-v", "0483", "-p", "df11", "-a", file.getFullPathName() }))
                return false;

            tool.readAllProcessOutput();
            return tool.getExitCode() == 0;
        }

        static bool write (const juce::File& file, const juce::MemoryBlock& bytes)
        {
            file.deleteRecursively();
            return bytes.getSize() == 0 ? file.create().wasOk() : file.replaceWithData (bytes.getData(), bytes.getSize());
        }
    };
}
