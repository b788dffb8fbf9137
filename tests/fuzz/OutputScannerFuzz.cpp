// The output scanner on whatever a tool might print. It must not crash, and what it finds (the
// markers, the last percentage) must not depend on how the output was split into reads: all in
// one, a byte at a time, and pieces of sizes drawn from the input itself, empty ones included.
// The input is the joined output as the program reads it; the seeds are real dfu-util outputs.

#include "checks/OutputScanner.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    // The program's markers (DfuUtilConstants.h), and short ones that overlap them and each other.
    const std::vector<std::string> markers {
        "ID 7f31:0049",
        "Cannot open DFU device 7f31:0049",
        "Error during download",
        "7f31",
        "\n",
        "Download\t[",
    };

    struct Findings
    {
        std::vector<bool> seen;
        int percent = -1;

        bool operator== (const Findings& other) const { return seen == other.seen && percent == other.percent; }
    };

    /** Scans the text in pieces whose sizes nextSize() gives. */
    template <typename NextSize>
    Findings scanInPieces (const std::string& text, NextSize nextSize)
    {
        OutputScanner scanner (markers, true);

        for (size_t at = 0; at < text.size();)
        {
            auto size = std::min (nextSize(), text.size() - at);

            // An empty read changes nothing; the next byte comes after it.
            if (size == 0)
            {
                scanner.scan (text.data() + at, 0);
                size = 1;
            }

            scanner.scan (text.data() + at, (int) size);
            at += size;
        }

        Findings findings;

        for (size_t i = 0; i < markers.size(); ++i)
            findings.seen.push_back (scanner.hasSeenMarker ((int) i));

        findings.percent = scanner.getDownloadPercent();
        return findings;
    }

    [[noreturn]] void fail (const char* what, const Findings& expected, const Findings& found)
    {
        std::fprintf (stderr, "OutputScannerFuzz: %s: percent %d, not %d; markers", what, found.percent, expected.percent);

        for (size_t i = 0; i < markers.size(); ++i)
            std::fprintf (stderr, " %d/%d", (int) found.seen[i], (int) expected.seen[i]);

        std::fprintf (stderr, " (found/expected)\n");
        std::abort();
    }
}
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    using namespace ZQ::Hardware::ZEMDrumFirmwareUpdater;

    const std::string text (reinterpret_cast<const char*> (data), size);

    // All in one read; each marker is there exactly when the text holds it.
    const auto whole = scanInPieces (text, [&] { return text.size(); });
    Findings inText { {}, whole.percent };

    for (auto& marker : markers)
        inText.seen.push_back (text.find (marker) != std::string::npos);

    if (! (whole == inText))
        fail ("one read misses or invents a marker", inText, whole);

    if (whole.percent < -1 || whole.percent > 100)
        fail ("a percentage out of range", { whole.seen, -1 }, whole);

    const auto byteByByte = scanInPieces (text, [] { return (size_t) 1; });

    if (! (byteByByte == whole))
        fail ("a byte at a time", whole, byteByByte);

    // Piece sizes from 0 to 63 from the input's own bytes, read from its end.
    size_t next = text.size();
    const auto drawn = scanInPieces (text, [&]
    {
        next = next == 0 ? text.size() : next - 1;
        return next < text.size() ? (size_t) ((std::uint8_t) text[next] & 63) : (size_t) 1;
    });

    if (! (drawn == whole))
        fail ("pieces of drawn sizes", whole, drawn);

    return 0;
}
