#pragma once

// Plain C++ only, so that a fuzzer can build this file alone.

#include "checks/OutputLines.h"

#include <atomic>
#include <cstddef>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        Follows the last percentage of dfu-util's download bar in a tool's output, as it arrives
        in pieces of any size. The tool redraws the bar after a carriage return, as
        "Download\t[=====         ]  42%     94208 bytes"; a percentage counts as soon as its '%'
        is there, also in a redraw that no line break has ended yet.

        scan() is for one thread; the percentage may be read from any other.
    */
    class OutputScanner
    {
    public:
        OutputScanner() = default;

        void scan (const char* data, size_t size);

        /** -1 until the first percentage. */
        int getDownloadPercent() const noexcept { return downloadPercent; }

        OutputScanner (const OutputScanner&) = delete;
        OutputScanner& operator= (const OutputScanner&) = delete;

    private:
        void takeLine (const OutputLine& line);

        OutputLines lines;
        std::atomic<int> downloadPercent { -1 };
    };
}
