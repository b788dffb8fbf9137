// The flashing run's verdict: on what the real dfu-util 0.11 printed against the emulated device
// and in the VM (tests/support/dfu-util-outputs), on the wordings and orders of 0.9 and 0.10, and on
// a second drum that makes the tool refuse (the fuzz corpus' two-devices outputs).

#include "checks/FlashVerdict.h"

#include "support/PlainFiles.h"

#include <gtest/gtest.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    using Cause = FlashVerdict::Cause;

    // The expected verdicts: success carries Cause::unknown, and a failure with Cause::unknown is
    // one whose cause the output does not name.
    const FlashVerdict success { true, Cause::unknown };
    const FlashVerdict failure { false, Cause::unknown };
    const FlashVerdict disconnected { false, Cause::disconnected };
    const FlashVerdict refused { false, Cause::refused };
    const FlashVerdict notWritten { false, Cause::notWritten };
    const FlashVerdict severalDrums { false, Cause::severalDrums };

    // Each recorded run lies there as NAME.txt, the tool's output, and NAME.exit, its exit code.
    const std::filesystem::path recordings { ZEM_DFU_OUTPUTS_DIR };

    std::string recordedOutput (const char* name)
    {
        return PlainFiles::readText (recordings / (std::string (name) + ".txt"));
    }

    // Exit codes are 32 bits without sign so that Windows' negative codes fit: -5 reads 0xfffffffb
    // there, where a POSIX exit status gives 251, its low byte.
    uint32_t recordedExit (const char* name)
    {
        return PlainFiles::readExitCode (recordings / (std::string (name) + ".exit"));
    }

    /** The verdict with the output handed over in pieces of this size. */
    FlashVerdict inPieces (const std::string& output, size_t pieceSize, uint32_t exitCode, bool signal = false)
    {
        // The output goes to one reader in pieces of pieceSize from the start, the last one
        // shorter: 10 bytes in pieces of 3 go as 3, 3, 3 and 1. Comparing its verdict with
        // judgeFlashingRun's on the whole text checks that a marker cut between two reads is still
        // found.
        FlashOutputReader reader;

        for (size_t i = 0; i < output.size(); i += pieceSize)
            reader.read (output.data() + i, std::min (pieceSize, output.size() - i));

        return reader.judge (exitCode, signal);
    }

    // Turns a verdict into words, so a failed comparison shows both verdicts; a cause not named
    // here, such as unknown, adds nothing, so such a failure prints as plain "failure".
    std::string printable (FlashVerdict v)
    {
        return std::string (v.succeeded ? "success" : "failure")
             + (v.cause == Cause::disconnected ? ", disconnected"
                : v.cause == Cause::refused    ? ", refused"
                : v.cause == Cause::notWritten ? ", not written"
                : v.cause == Cause::severalDrums ? ", several drums" : "");
    }

    // The end of 0.11's good run, from "Download done." on.
    const std::string doneAndIdle = "\nDownload done.\nSent a total of 30000 bytes\n"
                                    "DFU state(2) = dfuIDLE, status(0) = No error condition is present\nDone!\n";
    // The line printed when the tool resets the device after the write; the reset roads below need
    // it after the state line.
    const std::string resetStep = "Resetting USB to switch back to Run-Time mode\n";
}

TEST (FlashVerdictOfRecordedRuns, EachRoadOfTheRealTool)
{
    struct Case { const char* name; uint32_t exitCode; FlashVerdict verdict; };

    // Exits 251 and 74 still count as success when the output shows the device leaving at the
    // reset, and exit 0 is refused after a dfuERROR: the exit code alone decides none of these.
    const Case cases[] = {
        { "success",             0,   success },
        { "reset-not-found",     251, success },        // the device left bootloader mode at the reset
        { "reset-no-device",     74,  success },        // ... and the hotplug monitor had seen it go
        { "manifest-wait-reset", 74,  success },        // reset inside the download step
        { "manifest-error",      0,   refused },        // exit 0 after a dfuERROR
        { "unplug-download",     74,  disconnected },
        { "unplug-status",       74,  disconnected },   // gone before the status request
        { "unplug-status-io",    74,  disconnected },   // pulled out while it answered
        { "refused-stall",       74,  refused },
        { "refused-errwrite",    74,  refused },
        { "cannot-open",         74,  failure },
        { "no-device",           74,  failure },
        { "no-device-emulated",  74,  failure },
        { "image-foreign",       64,  failure },
        { "image-empty",         74,  failure },
        { "image-missing",       66,  failure },
        // Written all the same: the image check keeps such files from the tool.
        { "image-cut",           0,   success },
        { "image-one-byte",      0,   success },
        { "image-wildcard",      0,   success },
        // The device on a real kernel (the VM's gadget on dummy_hcd).
        { "vm-success",            0,   success },
        { "vm-reset-not-found",    251, success },
        { "vm-refused-stall",      74,  refused },
        { "vm-unplug-download",    74,  disconnected },
        { "vm-unplug-download-io", 74,  disconnected },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto output = recordedOutput (c.name);
        ASSERT_FALSE (output.empty());
        // Each recording is checked against its stored exit code first, so a wrong .exit file
        // stops the case rather than testing another road.
        ASSERT_EQ (recordedExit (c.name), c.exitCode);

        // The whole output at once, with no signal.
        EXPECT_EQ (printable (judgeFlashingRun (c.exitCode, false, output)), printable (c.verdict));

        // However the pipe cuts it up.
        for (size_t piece : { 1u, 3u, 64u, 4096u })
            EXPECT_EQ (printable (inPieces (output, piece, c.exitCode)), printable (c.verdict)) << piece;

        // A crash or a kill is never a success, whatever came before.
        EXPECT_FALSE (judgeFlashingRun (c.exitCode, true, output).succeeded);
    }
}

// Success on a non-zero exit after the reset needs "Download done.", then a dfuIDLE state, then
// the reset line, in that order; 251 and 0xfffffffb, both -5, pass with that evidence, while 74
// also needs "error resetting" after the reset, and 1 or 255 never pass.
TEST (FlashVerdictOfRecordedRuns, ResetRoadsNeedTheirEvidenceInOrder)
{
    const auto notFound = recordedOutput ("reset-not-found");
    const auto waitReset = recordedOutput ("manifest-wait-reset");
    const auto noDevice = recordedOutput ("reset-no-device");

    struct Case { const char* what; std::string output; uint32_t exitCode; bool succeeds; };

    // The last case shows that carriage returns alone, as the progress bar's redraws make them,
    // separate the lines well enough.
    const Case cases[] = {
        { "-5 as Windows reports it",                   notFound,  0xfffffffbu, true  },
        { "-5 on a run that only reset",                "Done!\n" + resetStep, 251, false },
        { "251 without the state after the download",   "\nDownload done.\nDone!\n" + resetStep, 251, false },
        { "251 without \"Download done.\"",             "DFU state(2) = dfuIDLE, status(0) = No error\nDone!\n" + resetStep, 251, false },
        { "251 with the reset before the state",        "\nDownload done.\n" + resetStep
                                                          + "DFU state(2) = dfuIDLE, status(0) = No error\n", 251, false },
        { "251 with a state still manifesting",         "\nDownload done.\nDFU state(7) = dfuMANIFEST, status(0) = No error\n"
                                                          + resetStep, 251, false },
        { "the good run's output, exit 74 without \"error resetting\" after the reset", notFound, 74, false },
        { "74 after the reset in the download step, before \"Done!\"",
          waitReset.substr (0, waitReset.rfind ("Done!")), 74, false },
        { "another exit after the reset",               noDevice,  1,  false },
        { "another exit after the reset, 0.11's -1",    notFound,  255, false },
        { "-5 with \"can't detach\" before the reset",  doneAndIdle + "dfu-util: can't detach\n" + resetStep, 251, true },
        { "the whole road without line breaks but the redraws'",
          "\rDownload\t[=====] 100%  30000 bytes\rDownload done.\rDFU state(2) = dfuIDLE, status(0) = No error\r"
          "Resetting USB to switch back to Run-Time mode", 251, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (judgeFlashingRun (c.exitCode, false, c.output).succeeded, c.succeeds);
        // Pieces of 5 bytes cut "Download done." and the reset line across reads.
        EXPECT_EQ (inPieces (c.output, 5, c.exitCode).succeeded, c.succeeds);
    }
}

// These versions exit with 0 after a failed write, so the output alone decides: "Error during
// download" is a failure of unknown cause, a dfuERROR state or a non-zero status after the
// download is a refusal, and an unreadable status after it is a failure.
TEST (FlashVerdictOfOtherVersions, WordingsOf09And010)
{
    struct Case { const char* what; std::string output; uint32_t exitCode; FlashVerdict verdict; };

    const Case cases[] = {
        // 0.9 and 0.10 ignore the reset's answer and exit with 0 after a failed write.
        { "0.9 good run",         "Download\t[=====] 100%\nDownload done.\nstate(7) = dfuMANIFEST, status(0) = No error condition is present\n"
                                  "state(2) = dfuIDLE, status(0) = No error condition is present\nDone!\ncan't detach\n"
                                  "Resetting USB to switch back to runtime mode\n", 0, success },
        { "0.10 good run",        doneAndIdle + "dfu-util: can't detach\n" + resetStep, 0, success },
        { "0.9 stall",            "\rDownload\t[==   ]   9%         3072 bytesError during download\n", 0, failure },
        { "0.10 stall",           "\rDownload\t[==   ]   9%         3072 bytesdfu-util: Error during download\n", 0, failure },
        { "0.9 errWRITE",         "\rDownload\t[==   ]   9%  3072 bytes failed!\nstate(10) = dfuERROR, status(3) = Device is unable to write memory\n",
                                  0, refused },
        { "0.9 error after the download", "\nDownload done.\nstate(10) = dfuERROR, status(7) = Programmed memory failed verification\nDone!\n",
                                  0, refused },
        { "an error status in another state", "\nDownload done.\nDFU state(2) = dfuIDLE, status(11) = Something\n",
                                  0, refused },
        { "status unreadable after the download", "\nDownload done.\ndfu-util: unable to read DFU status after completion\n", 0, failure },
        { "get_status lost, with another error", "dfu-util: Error during download get_status (LIBUSB_ERROR_OTHER)\n", 74, failure },
        // What comes before the download is the tool's own business: it clears an error first.
        { "dfuERROR cleared before the download", "DFU state(10) = dfuERROR, status(10) = ...\nClearing status\n" + doneAndIdle,
                                  0, success },
        { "nothing printed, exit 1", "", 1, failure },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (printable (judgeFlashingRun (c.exitCode, false, c.output)), printable (c.verdict));
        // Pieces of 2 bytes split every marker across reads.
        EXPECT_EQ (printable (inPieces (c.output, 2, c.exitCode)), printable (c.verdict));
    }
}

// A 3,000,000-byte line must not hide a marker at its very end, with no line break of its own, nor
// one followed by more flood; the flood alone with exit 0 is no success, as it holds no "Download
// done.".
TEST (FlashVerdictReading, MarkersInAFloodAndAtTheVeryEnd)
{
    // Megabytes without a line break, the marker at the end and without one of its own.
    const std::string flood (3000000, '=');

    EXPECT_FALSE (judgeFlashingRun (0, false, flood + "Error during download").succeeded);
    // The marker starts at byte 3000000, inside the read that covers bytes 2949120 to 3014655,
    // with flood on both sides of it.
    EXPECT_FALSE (inPieces (flood + "Error during download" + flood, 65536, 0).succeeded);
    EXPECT_TRUE (judgeFlashingRun (0, false, flood + "\nDownload done.\n").succeeded);
    EXPECT_FALSE (judgeFlashingRun (0, false, flood).succeeded);
}

// With exit 0 and no "Download done." the verdict is notWritten; the same output with 251 or 74 is
// a plain failure, and a failure line met earlier still names its cause, here refused.
TEST (FlashVerdictEvidence, AGoodExitWithoutDownloadDoneIsNoSuccess)
{
    // A run that ends early with 0, a wrapper that swallows an error, other arguments: nothing
    // says the image was written. The recorded good runs, each cut right before "Download done.".
    const auto goodRun = recordedOutput ("success");
    const auto notFound = recordedOutput ("reset-not-found");
    // Cuts each recording right before "Download done."; find returns npos when the text is
    // absent, and substr then keeps the whole output.
    const auto before = [] (const std::string& output) { return output.substr (0, output.find ("Download done.")); };

    struct Case { const char* what; std::string output; uint32_t exitCode; FlashVerdict verdict; };

    const Case cases[] = {
        { "nothing printed",                  "", 0, notWritten },
        { "the bar up to 40 %",               "Download\t[==========               ]  40%        12288 bytes", 0, notWritten },
        { "0.11's good run up to the bar's end", before (goodRun), 0, notWritten },
        { "the same with 251",                before (notFound), 251, failure },
        { "the same with 74",                 before (goodRun), 74, failure },
        { "only the banner and \"Done!\"",    "dfu-util 0.11\nDone!\n", 0, notWritten },
        { "\"Download done\" without its dot", "Download done\n", 0, notWritten },
        { "a failure before it still names its cause",
          "dfu-util: Error during download (LIBUSB_ERROR_PIPE)\n", 0, refused },
        { "the whole good run",               goodRun, 0, success },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (printable (judgeFlashingRun (c.exitCode, false, c.output)), printable (c.verdict));

        for (size_t piece : { 1u, 7u, 4096u })
            EXPECT_EQ (printable (inPieces (c.output, piece, c.exitCode)), printable (c.verdict)) << piece;
    }
}
// The several-drums text wins over the exit code, a kill's signal and a failure text, whether cut
// off, after a long line, or in CR LF form without the "dfu-util:" prefix; only output that also
// holds "Download done.", before or after the text, is judged by its own evidence.
TEST (FlashVerdictOfRecordedRuns, SeveralDrumsAreRefusedBeforeAnyWrite)
{
    // dfu-util stops before it opens a device: nothing is written, whatever else it said.
    const auto corpus = recordings.parent_path().parent_path() / "fuzz" / "corpus" / "OutputScanner";
    // The corpus lies two folders above the recordings, under fuzz/corpus/OutputScanner.
    const auto fromCorpus = [&] (const char* name) { return PlainFiles::readText (corpus / name); };

    const std::string several = "dfu-util: More than one DFU capable USB device found! Try `--list' and specify "
                                "the serial number or disconnect all but one device\n";

    struct Case { const char* what; std::string output; uint32_t exitCode; bool signal; FlashVerdict verdict; };

    const Case cases[] = {
        { "0.11 with two emulated drums",   fromCorpus ("dfu-util-0.11-e2e-two-zem-drums.txt"), 74, false, severalDrums },
        { "0.10",                           fromCorpus ("dfu-util-0.10-two-devices.txt"),       74, false, severalDrums },
        { "0.9",                            fromCorpus ("dfu-util-0.9-two-devices.txt"),        74, false, severalDrums },
        { "a Windows build, CR LF",         "dfu-util 0.11\r\n\r\nMore than one DFU capable USB device found! Try\r\n", 74, false, severalDrums },
        { "without its line break",         "dfu-util 0.11\n" + several.substr (0, several.size() - 1), 74, false, severalDrums },
        { "after a flood on its line",      std::string (3000, '=') + several, 74, false, severalDrums },
        { "ended by a kill after it",       several, 137, true, severalDrums },
        { "with a good exit",               several, 0, false, severalDrums },
        { "beside a failure text",          several + "dfu-util: Error during download (LIBUSB_ERROR_PIPE)\n", 74, false, severalDrums },
        // Only before "Download done.": after it, the run's own evidence tells.
        { "the text, then a whole good run", several + doneAndIdle, 0, false, success },
        { "a good run, then the text",       doneAndIdle + several, 0, false, success },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // An empty output stops the case, since every case here must carry text to be judged.
        ASSERT_FALSE (c.output.empty());
        // The signal flag is passed through, so the kill case, exit 137 with a signal, is still
        // severalDrums rather than a plain failure.
        EXPECT_EQ (printable (judgeFlashingRun (c.exitCode, c.signal, c.output)), printable (c.verdict));

        for (size_t piece : { 1u, 7u, 4096u })
            EXPECT_EQ (printable (inPieces (c.output, piece, c.exitCode, c.signal)), printable (c.verdict)) << piece;
    }
}
}
