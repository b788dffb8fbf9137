#pragma once

// Plain C++ only, so that a fuzzer can build this file alone.

#include "checks/OutputLines.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** How a flashing run of dfu-util ended, as far as its output tells. */
    struct FlashVerdict
    {
        enum class Cause
        {
            unknown,
            disconnected,   // the device went away while the image was written
            refused,        // the device answered the image with an error status
            notWritten,     // the tool ended well without ever saying the image was written
            severalDrums    // more than one device answered: the tool refused before it opened any
        };

        bool succeeded = false;
        Cause cause = Cause::unknown;   // for a failure only

        bool operator== (const FlashVerdict& other) const noexcept
        {
            return succeeded == other.succeeded && cause == other.cause;
        }
    };

    /**
        Reads a flashing run's joined standard output and error output as it comes, in pieces of
        any size, and keeps only what the verdict needs: what was seen, and in which order. The
        lines are OutputLines' (a long one in bounded pieces), so memory stays small whatever the
        tool writes.

        One thread at a time.
    */
    class FlashOutputReader
    {
    public:
        void read (const char* data, size_t size);

        /** The verdict once the tool has ended with this exit code (0xFFFFFFFB is Windows'
            view of -5), or through a signal. Everything read so far counts, also a last line
            without its line break. Only a run that said "Download done." can be a success; one
            that said there was more than one device, and not that, failed for that cause.
        */
        FlashVerdict judge (uint32_t exitCode, bool endedBySignal) const;

    private:
        void takeLine (std::string_view line);
        void takeStateLine (std::string_view line);

        OutputLines lines;

        bool severalSeen = false;       // the tool refused to choose between devices
        bool failureSeen = false;       // the write was not accepted
        FlashVerdict::Cause cause = FlashVerdict::Cause::unknown;

        // The evidence of a written image whose reset alone went wrong, each after the one before.
        bool downloadDone = false;
        bool manifested = false;        // status(0) in dfuIDLE or dfuMANIFEST-WAIT-RESET
        bool resetStep = false;
        bool resetEnded = false;        // "Done!" or "error resetting after download" after it
    };

    /** The verdict of a whole run's output at once. */
    FlashVerdict judgeFlashingRun (uint32_t exitCode, bool endedBySignal, std::string_view output);
}
