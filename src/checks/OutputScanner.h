#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        Watches a tool's output as it arrives, in pieces of any size: which marker texts have
        appeared, and the last percentage of dfu-util's download bar, which it redraws after a
        carriage return as "Download\t[=====         ]  42%     94208 bytes".

        scan() is for one thread; the answers may be read from any other. Needs nothing of JUCE,
        so that a fuzzer can build it alone (tests/fuzz/).
    */
    class OutputScanner
    {
    public:
        OutputScanner (const std::vector<std::string>& markers, bool followDownloadProgress);

        void scan (const char* data, int size);

        bool hasSeenMarker (int index) const noexcept;

        /** -1 until the first percentage. */
        int getDownloadPercent() const noexcept { return downloadPercent; }

        OutputScanner (const OutputScanner&) = delete;
        OutputScanner& operator= (const OutputScanner&) = delete;

    private:
        void scanForMarkers (const char* data, int size);
        void scanForPercent (const char* data, int size);

        std::vector<std::string> markerTexts;
        std::unique_ptr<std::atomic<bool>[]> markersSeen;
        size_t longestMarker = 0;
        std::string tail;   // the end of the last piece, for a marker split between two

        const bool followProgress;
        std::string lineStart;   // the first bytes since the last line break or carriage return
        int digits = 0, digitCount = 0;
        std::atomic<int> downloadPercent { -1 };
    };
}
