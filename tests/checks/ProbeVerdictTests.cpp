// The probe's verdict: on what the real dfu-util 0.11 printed (tests/support/dfu-util-outputs,
// probe-*), on the 0.9 and 0.10 outputs of the fuzz corpus, and on the lines that look like the
// device's without being it.

#include "checks/ProbeVerdict.h"

#include "support/PlainFiles.h"

#include <gtest/gtest.h>

#include <set>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    const std::filesystem::path recordings { ZEM_DFU_OUTPUTS_DIR };
    // The corpus is found relative to the recordings, two folders up and then
    // fuzz/corpus/OutputScanner, so both folders must keep that layout.
    const auto corpus = recordings.parent_path().parent_path() / "fuzz" / "corpus" / "OutputScanner";

    std::string contentOf (const std::filesystem::path& file)
    {
        return PlainFiles::readText (file);
    }

    /** The verdict with the output handed over in pieces of this size. */
    ProbeVerdict inPieces (const std::string& output, size_t pieceSize)
    {
        // pieceSize must be above zero, or i never advances; the last piece is cut down to what is
        // left of the output.
        ProbeOutputReader reader;

        for (size_t i = 0; i < output.size(); i += pieceSize)
            reader.read (output.data() + i, std::min (pieceSize, output.size() - i));

        return reader.verdict();
    }

    // Verdicts are compared as text so that a failure prints the names; "?" covers a value outside
    // the four enumerators.
    const char* printable (ProbeVerdict v)
    {
        switch (v)
        {
            case ProbeVerdict::nothing:      return "nothing";
            case ProbeVerdict::device:       return "device";
            case ProbeVerdict::cannotOpen:   return "cannot open";
            case ProbeVerdict::severalDrums: return "several drums";
        }

        return "?";
    }

    void expectVerdict (const std::string& output, ProbeVerdict expected)
    {
        // The whole-string judgement and the piecewise reader must agree: one-byte pieces split
        // every marker, seven-byte pieces cut them at varying places, and 4096 gives most outputs
        // in a single read.
        EXPECT_STREQ (printable (judgeProbe (output)), printable (expected));

        // However the pipe cuts it up.
        for (size_t piece : { 1u, 7u, 4096u })
            EXPECT_STREQ (printable (inPieces (output, piece)), printable (expected)) << piece;
    }
}

// Each recording is checked against its exit code and its verdict, and any probe-*.txt in the
// folder without a row in the table fails the test.
TEST (ProbeVerdictOfRecordedRuns, EveryRecordedProbe)
{
    struct Case { const char* name; uint32_t exitCode; ProbeVerdict verdict; };

    const Case cases[] = {
        { "probe-device",      0,  ProbeVerdict::device },       // then the whole flash read out
        { "probe-file-exists", 73, ProbeVerdict::device },       // "-v" already there: after the ID line
        { "probe-no-device",   74, ProbeVerdict::nothing },
        { "probe-cannot-open", 74, ProbeVerdict::cannotOpen },
    };

    std::set<std::string> inTable;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        inTable.insert (std::string (c.name) + ".txt");
        const auto output = contentOf (recordings / (std::string (c.name) + ".txt"));
        ASSERT_FALSE (output.empty());
        // The exit code is asserted before the verdict, so a recording that does not match its row
        // stops that case at once.
        ASSERT_EQ (PlainFiles::readExitCode (recordings / (std::string (c.name) + ".exit")), c.exitCode);
        expectVerdict (output, c.verdict);
    }

    // A recording added later gets its row here.
    for (auto& entry : std::filesystem::directory_iterator (recordings))
    {
        const auto name = entry.path().filename().string();

        // rfind with position 0 is a prefix test; only regular .txt files count, so the .exit
        // files beside them are skipped.
        if (entry.is_regular_file() && name.rfind ("probe-", 0) == 0 && entry.path().extension() == ".txt")
            EXPECT_EQ (inTable.count (name), 1u) << name << " has no row";
    }
}

TEST (ProbeVerdictOfOtherVersions, CorpusOutputsOf09To011)
{
    // Written from what 0.9 and 0.10 print (the corpus' README), and two recorded through the
    // end-to-end tests' wrapper.
    struct Case { const char* name; ProbeVerdict verdict; };

    const Case cases[] = {
        { "dfu-util-0.9-probe-device.txt",          ProbeVerdict::device },
        { "dfu-util-0.9-probe-file-exists.txt",     ProbeVerdict::device },
        { "dfu-util-0.9-probe-no-device.txt",       ProbeVerdict::nothing },
        { "dfu-util-0.9-probe-cannot-open.txt",     ProbeVerdict::cannotOpen },
        { "dfu-util-0.9-windows-cannot-open.txt",   ProbeVerdict::cannotOpen },   // no "dfu-util: " in front
        { "dfu-util-0.9-two-devices.txt",           ProbeVerdict::severalDrums },
        { "dfu-util-0.10-probe-device.txt",         ProbeVerdict::device },
        { "dfu-util-0.10-probe-file-exists.txt",    ProbeVerdict::device },
        { "dfu-util-0.10-probe-no-device.txt",      ProbeVerdict::nothing },
        { "dfu-util-0.10-probe-cannot-open.txt",    ProbeVerdict::cannotOpen },
        { "dfu-util-0.10-two-devices.txt",          ProbeVerdict::severalDrums },
        { "dfu-util-0.11-e2e-two-zem-drums.txt",    ProbeVerdict::severalDrums },
        { "dfu-util-0.11-e2e-probe-small-flash.txt", ProbeVerdict::device },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each corpus file must exist and be non-empty, or the case stops before any verdict is
        // checked.
        const auto output = contentOf (corpus / c.name);
        ASSERT_FALSE (output.empty());
        expectVerdict (output, c.verdict);
    }
}

// The cases fix what counts as the device: "ID" or "Device ID" with this exact ID at the start of
// a line, with or without a line break or trailing text, in this exact case. The same ID inside
// another line, after a 5000-character flood on its line, or in a listing does not count. The
// several-devices text outranks a cannot-open line, a cannot-open line only counts for this ID,
// and empty output is nothing.
TEST (ProbeVerdictReading, OnlyTheIdLineIsTheDevice)
{
    const std::string banner = "dfu-util 0.11\n\nCopyright 2010-2021 Tormod Volden and Stefan Schmidt\n\n";
    const std::string cannotOpen = "dfu-util: Cannot open DFU device 7f31:0049 found on devnum 7 (LIBUSB_ERROR_ACCESS)\n";
    const std::string several = "dfu-util: More than one DFU capable USB device found! Try `--list' and specify "
                                "the serial number or disconnect all but one device\n";

    struct Case { const char* what; std::string output; ProbeVerdict verdict; };

    const Case cases[] = {
        { "0.9 and 0.10's ID line",                 banner + "Opening DFU capable USB device...\nID 7f31:0049\n", ProbeVerdict::device },
        { "0.11's, Windows line ends",              "Opening DFU capable USB device...\r\nDevice ID 7f31:0049\r\n", ProbeVerdict::device },
        { "the ID line as the last, without its break", banner + "Device ID 7f31:0049", ProbeVerdict::device },
        { "the ID line with more on it",            "ID 7f31:0049 in a line\n", ProbeVerdict::device },
        { "the ID line on the error output, among others", cannotOpen + "Device ID 7f31:0049\n", ProbeVerdict::device },
        { "a listing names it, but nothing opened it", "Found DFU: [7f31:0049] ver=0110, devnum=7, cfg=1, intf=0\n", ProbeVerdict::nothing },
        { "the ID inside another line",             "dfu-util: Error: File ID 7f31:0049 does not match device\n", ProbeVerdict::nothing },
        { "the ID after a flood on its line",       std::string (5000, '=') + "ID 7f31:0049\n", ProbeVerdict::nothing },
        { "the ID line after a flood's line",       std::string (5000, '=') + "\nID 7f31:0049\n", ProbeVerdict::device },
        { "the drum's MIDI ID",                     "Device ID 7f31:0048\n", ProbeVerdict::nothing },
        { "another product in bootloader mode",     "Device ID 0483:df11\n", ProbeVerdict::nothing },
        { "another case",                           "Device id 7F31:0049\n", ProbeVerdict::nothing },
        { "only the file it could not make",        "dfu-util: Cannot open file -v for writing: File exists\n", ProbeVerdict::nothing },
        { "several, one of which cannot be opened", banner + cannotOpen + several, ProbeVerdict::severalDrums },
        { "the several-devices text in a flood",    std::string (3000, '=') + several, ProbeVerdict::severalDrums },
        { "cannot open, without its break",         banner + "Cannot open DFU device 7f31:0049", ProbeVerdict::cannotOpen },
        { "another product that cannot be opened",  "dfu-util: Cannot open DFU device 0483:df11\n", ProbeVerdict::nothing },
        { "nothing printed",                        "", ProbeVerdict::nothing },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        expectVerdict (c.output, c.verdict);
    }
}

TEST (ProbeVerdictReading, TheLinesAcrossPieces)
{
    const std::string output = "dfu-util: Cannot open DFU device 7f31:0049 found on devnum 7 (LIBUSB_ERROR_ACCESS)\n"
                               "dfu-util: No DFU capable USB device available\n";

    // Piece sizes from one byte to the whole output must all give cannotOpen, so the reader has to
    // carry a partial line from one read into the next.
    for (size_t pieceSize : { (size_t) 1, (size_t) 3, (size_t) 20, output.size() })
    {
        SCOPED_TRACE (pieceSize);
        EXPECT_EQ (inPieces (output, pieceSize), ProbeVerdict::cannotOpen);
    }

    // The device counts as soon as its ID is there, before the line break and the tool's end;
    // what comes after it changes nothing.
    ProbeOutputReader reader;
    const std::string idLine = "Device ID 7f31:0049";
    // Everything but the final character: the ID is not complete yet, so the verdict is still
    // nothing.
    reader.read (idLine.data(), idLine.size() - 1);
    EXPECT_EQ (reader.verdict(), ProbeVerdict::nothing);
    // The last character completes the ID, and the verdict turns to device at once, with no line
    // break and no end of the tool needed.
    reader.read (idLine.data() + idLine.size() - 1, 1);
    EXPECT_EQ (reader.verdict(), ProbeVerdict::device);

    // Once device is reached it stays: a later cannot-open line and the several-devices text do
    // not change it.
    const std::string after = "\n" + output + "dfu-util: More than one DFU capable USB device found!\n";
    reader.read (after.data(), after.size());
    EXPECT_EQ (reader.verdict(), ProbeVerdict::device);
}
}
