// The tool's output read in lines, on whatever a tool might print: the download percentage and
// the probe's verdict. Neither may crash or throw, and what they find must not depend on how the
// output was split into reads: all in one, a byte at a time, and pieces of sizes drawn from the
// input itself, empty ones included. The probe's verdict must be what the text says, read
// directly here: the device exactly when a line begins with its ID line, else the several-devices
// text before the cannot-open one. The input is the joined output as the program reads it; the
// seeds are real dfu-util outputs.

#include "checks/OutputScanner.h"
#include "checks/ProbeVerdict.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    struct Findings
    {
        ProbeVerdict probe = ProbeVerdict::nothing;
        int percent = -1;

        bool operator== (const Findings& other) const { return probe == other.probe && percent == other.percent; }
    };

    /** Reads the text in pieces whose sizes nextSize() gives. */
    template <typename NextSize>
    Findings readInPieces (const std::string& text, NextSize nextSize)
    {
        OutputScanner scanner;
        ProbeOutputReader probe;

        const auto read = [&] (const char* data, size_t size)
        {
            scanner.scan (data, size);
            probe.read (data, size);
        };

        for (size_t at = 0; at < text.size();)
        {
            auto size = std::min (nextSize(), text.size() - at);

            // An empty read changes nothing; the next byte comes after it.
            if (size == 0)
            {
                read (text.data() + at, 0);
                size = 1;
            }

            read (text.data() + at, size);
            at += size;
        }

        return { probe.verdict(), scanner.getDownloadPercent() };
    }

    /** The verdict as the text says it, line by line, with nothing of the reader's. */
    ProbeVerdict verdictInText (const std::string& text)
    {
        const auto contains = [&] (std::string_view part) { return text.find (part) != std::string::npos; };

        for (size_t start = 0; start <= text.size();)
        {
            const auto end = std::min (text.find_first_of ("\r\n", start), text.size());
            const std::string_view line (text.data() + start, end - start);

            if (line.rfind ("ID 7f31:0049", 0) == 0 || line.rfind ("Device ID 7f31:0049", 0) == 0)
                return ProbeVerdict::device;

            start = end + 1;
        }

        if (contains ("More than one DFU capable USB device found"))
            return ProbeVerdict::severalDrums;

        if (contains ("Cannot open DFU device 7f31:0049"))
            return ProbeVerdict::cannotOpen;

        return ProbeVerdict::nothing;
    }

    [[noreturn]] void fail (const char* what, const Findings& expected, const Findings& found)
    {
        std::fprintf (stderr, "OutputScannerFuzz: %s: percent %d, not %d; probe verdict %d, not %d\n",
                      what, found.percent, expected.percent, (int) found.probe, (int) expected.probe);
        std::abort();
    }
}
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    using namespace ZQ::Hardware::ZEMDrumFirmwareUpdater;

    const std::string text (reinterpret_cast<const char*> (data), size);

    try
    {
        // All in one read; the verdict is the text's, the device never without its ID line.
        const auto whole = readInPieces (text, [&] { return text.size(); });
        const Findings inText { verdictInText (text), whole.percent };

        if (whole.probe == ProbeVerdict::device && inText.probe != ProbeVerdict::device)
            fail ("the device without its ID line", inText, whole);

        if (! (whole == inText))
            fail ("one read gives another verdict than the text", inText, whole);

        if (whole.percent < -1 || whole.percent > 100)
            fail ("a percentage out of range", { whole.probe, -1 }, whole);

        const auto byteByByte = readInPieces (text, [] { return (size_t) 1; });

        if (! (byteByByte == whole))
            fail ("a byte at a time", whole, byteByByte);

        // Piece sizes from 0 to 63 from the input's own bytes, read from its end.
        size_t next = text.size();
        const auto drawn = readInPieces (text, [&]
        {
            next = next == 0 ? text.size() : next - 1;
            return next < text.size() ? (size_t) ((std::uint8_t) text[next] & 63) : (size_t) 1;
        });

        if (! (drawn == whole))
            fail ("pieces of drawn sizes", whole, drawn);
    }
    catch (...)
    {
        std::fprintf (stderr, "OutputScannerFuzz: the reading threw\n");
        std::abort();
    }

    return 0;
}
