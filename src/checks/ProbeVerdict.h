#pragma once

// Plain C++ only, so that a fuzzer can build this file alone.

#include "checks/OutputLines.h"

#include <atomic>
#include <cstddef>
#include <string_view>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** What a probe's output says of the ZEM Drum in bootloader mode. */
    enum class ProbeVerdict
    {
        nothing,        // no ZEM Drum in bootloader mode answered (or not yet)
        device,         // the tool opened it: its ID line came
        cannotOpen,     // it is there, but the tool may not open it (no driver, no permission)
        severalDrums    // more than one is there: the tool refused before it opened any
    };

    /**
        Reads a probe's joined standard output and error output as it comes, in pieces of any
        size. Only a line that begins with the device's ID line ("ID 7f31:0049", "Device ID
        7f31:0049") counts as the device; that verdict, once given, stays. Of the others the
        several-devices text goes before the cannot-open one: it is why the tool gave up.

        read() is for one thread; verdict() may be asked from any other meanwhile.
    */
    class ProbeOutputReader
    {
    public:
        void read (const char* data, size_t size);

        /** What everything read so far says, the line still being written included. */
        ProbeVerdict verdict() const noexcept;

    private:
        void takeLine (const OutputLine& line);

        OutputLines lines;
        std::atomic<bool> idLineSeen { false }, cannotOpenSeen { false }, severalSeen { false };
    };

    /** The verdict of a whole probe's output at once. */
    ProbeVerdict judgeProbe (std::string_view output);
}
