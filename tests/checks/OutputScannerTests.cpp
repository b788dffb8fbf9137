// What the reading thread makes of a tool's output: the download percentage, whatever pieces
// the output arrives in. (The probe's markers are the probe verdict's now: ProbeVerdictTests.)

#include "checks/OutputScanner.h"


#include <gtest/gtest.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    // Right-aligns the number in width columns with leading spaces, e.g. 42 in 4 gives "  42"; a
    // wider number gets no padding, so 60000 in 4 stays "60000". The conditional keeps width -
    // text.size() from wrapping around as an unsigned value.
    std::string paddedLeft (int number, size_t width)
    {
        const auto text = std::to_string (number);
        return std::string (width > text.size() ? width - text.size() : 0, ' ') + text;
    }

    // dfu-util's own redraws: "\r" + label + "\t[" + 25 steps + "]" + percentage + byte count.
    std::string bar (const char* label, int percent, int bytes)
    {
        // Twenty-five steps of four per cent each, e.g. 36 gives 9 '=' and 16 spaces; integer
        // division rounds down, so 42 also gives 10 steps.
        const auto steps = percent / 4;
        return "\r" + std::string (label) + "\t[" + std::string ((size_t) steps, '=') + std::string ((size_t) (25 - steps), ' ')
                 + "]" + paddedLeft (percent, 4) + "%" + paddedLeft (bytes, 13) + " bytes";
    }

    const std::string banner = "dfu-util 0.11\n\nOpening DFU capable USB device...\nDevice ID 7f31:0049\n";

    const std::string cannotOpen = "dfu-util: Cannot open DFU device 7f31:0049 found on devnum 7 (LIBUSB_ERROR_ACCESS)\n"
                                   "dfu-util: No DFU capable USB device available\n";
}

TEST (OutputScanner, DownloadPercentFromRealOutputShapes)
{
    struct Case
    {
        const char* what;
        std::string output;
        size_t pieceSize;       // 0: all in one piece
        int percent;
    };

    // Three redraws end at 100 and are followed by plain lines; the expectation is the last bar's
    // value, so text without a percentage must not reset it.
    const auto fullRun = banner + bar ("Download", 0, 0) + bar ("Download", 36, 21504) + bar ("Download", 100, 60000)
                           + "\nDownload done.\nDone parsing DfuSe file\n";
    const auto failedMidway = banner + bar ("Download", 0, 0) + bar ("Download", 4, 2048)
                                + "\ndfu-util: Error during download (LIBUSB_ERROR_PIPE)\n";

    // The last two cases set the line rules: a "\r" starts a new line, so a bar after 3000 '='
    // still counts, while a percentage 2000 characters into a "Download" line is expected to be
    // ignored.
    const Case cases[] = {
        { "several redraws in one read",          fullRun,                         0, 100 },
        { "one byte at a time",                   fullRun,                         1, 100 },
        { "reads that split the number",          banner + bar ("Download", 42, 25200), 7, 42 },
        { "a failure midway stays where it was",  failedMidway,                    5, 4 },
        { "no percentage at all",                 banner + "Download done.\n",     0, -1 },
        { "an erase bar is not the download",     banner + bar ("Erase", 88, 0),   3, -1 },
        { "a byte count alone is no percentage",  banner + "\rDownload\t[=   ]     1024 bytes", 0, -1 },
        { "0.9 and 0.10 print the same bar",      "ID 7f31:0049\n" + bar ("Download", 64, 38400), 2, 64 },
        { "a probe that cannot open the device",  cannotOpen,                      1, -1 },
        { "a bar without its label",              "\r\t[=====]  20%\n",            0, -1 },
        { "a bar in the line after a long one",   std::string (3000, '=') + bar ("Download", 12, 3600), 0, 12 },
        { "no bar after 1024 bytes of a line",    "Download" + std::string (2000, '=') + " 50%\n", 0, -1 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OutputScanner scanner;
        // A piece size of 0 feeds everything in one scan call; otherwise std::min shortens the
        // last piece, e.g. 10 bytes in steps of 3 give 3, 3, 3 and 1.
        const auto step = c.pieceSize == 0 ? c.output.size() : c.pieceSize;

        for (size_t i = 0; i < c.output.size(); i += step)
            scanner.scan (c.output.data() + i, std::min (step, c.output.size() - i));

        // -1 is what the scanner reports when it saw no Download bar.
        EXPECT_EQ (scanner.getDownloadPercent(), c.percent);
    }
}
}
