// Every text the status can show, from what the update has come to know: one table over the
// status's pure function, line for line as the README lists the texts.

#include "update/StatusText.h"
#include "update/StatusTexts.h"

#include <gtest/gtest.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    using View = UpdateView;
    using Kind = UpdateOutcome::Kind;
    using Cause = FlashVerdict::Cause;

    // Builds a view in one state with every other field left at UpdateView's defaults, so each
    // case names only what it changes. requestSent defaults to true because most cases come after
    // the request has gone out. Waiting cases pass false, and that drops connectedText: "ready,
    // found at the start" expects waitingText + bootloaderText, while "ready" expects log +
    // bootloaderText.
    View in (UpdateState state, bool requestSent = true)
    {
        View view;
        view.state = state;
        // requestSent decides whether connectedText follows waitingText, as the log prefix below
        // shows.
        view.requestSent = requestSent;
        return view;
    }

    // Takes the view by value, lets a lambda change the copy and returns it, so a case can be
    // built as one expression inside the array initializer. The lambdas must capture nothing,
    // since only captureless lambdas convert to this plain function pointer type.
    View with (View view, void (*change) (View&))
    {
        // The change acts on the local copy, so the view passed in is never altered.
        change (view);
        return view;
    }

    // Builds a view after the update has an outcome, always in a state where the request was sent.
    // The cause defaults to unknown, and shown defaults to true so the result line is part of the
    // text.
    View ended (UpdateState state, Kind kind, Cause cause = Cause::unknown, bool shown = true)
    {
        auto view = in (state);
        // Only success and failure mean the bootloader was reached. Each noBootloader kind leaves
        // this false, and the expected texts for those cases start from log, with no
        // bootloaderText or progressText.
        view.findings.bootloaderSeen = kind == Kind::success || kind == Kind::failure;
        // With the cause left unknown, a failure expects failedText alone. A known cause expects
        // failedLineText, then the cause's line, then restartText.
        view.outcome = { kind, cause };
        // False stands for the delay before the result appears. "written, before the result"
        // expects flashingLog with no completeText, and "the probes' limit, before the result"
        // expects log alone.
        view.resultShown = shown;
        return view;
    }

    // These are the lines that stand once the request has gone out: the waiting line stays, and
    // the connected line follows it.
    const juce::String log = waitingText + connectedText;
    // This is the prefix for a write under way and for every result after a write. The bootloader
    // line stays in place of the click line, and the progress line follows.
    const juce::String flashingLog = log + bootloaderText + progressText;
    // While closing after the write, bootloaderModeText and the close line take the place of
    // bootloaderText. The progress line still comes last.
    const juce::String closingLog = log + bootloaderModeText + closeWhenWrittenText + progressText;
}

// One table holds every expected text, checked case by case against statusTextFor, which takes
// only the view.
TEST (StatusText, EveryTextOfEveryState)
{
    // what labels the case in failure messages, view is the input, and text is the whole expected
    // status, including the order of its lines.
    struct Case { const char* what; View view; juce::String text; };

    const Case cases[] = {
        // Waiting for the port, and what blocks the update there, in this order.
        { "waiting",                      in (UpdateState::waitingForConnection, false), waitingText },
        { "the tool",                     with (in (UpdateState::waitingForConnection, false), [] (View& v) { v.blockers.toolCannotStart = true; }),
                                          waitingText + toolCannotStartText },
        { "the tool, started from inside a zip", with (in (UpdateState::waitingForConnection, false), [] (View& v)
                                          {
                                              // With both flags set, the expected text shows
                                              // insideZipText instead of toolCannotStartText, and
                                              // the image line still follows it.
                                              v.blockers.toolCannotStart = true;
                                              v.blockers.insideZip = true;
                                              v.blockers.image = FirmwareImageFault::missing;
                                          }),
                                          waitingText + insideZipText + imageMissingText },
        { "no temporary folder",          with (in (UpdateState::waitingForConnection, false), [] (View& v) { v.blockers.noScratchFolder = true; }),
                                          waitingText + noScratchFolderText },
        { "image missing",                with (in (UpdateState::waitingForConnection, false), [] (View& v) { v.blockers.image = FirmwareImageFault::missing; }),
                                          waitingText + imageMissingText },
        { "image missing, a near miss beside it", with (in (UpdateState::waitingForConnection, false), [] (View& v)
                                          {
                                              // A near miss turns the generic missing line into a
                                              // rename line that names the file found beside the
                                              // program.
                                              v.blockers.image = FirmwareImageFault::missing;
                                              v.blockers.imageNearMiss = "ZEM_Drum.dfu.txt";
                                          }),
                                          waitingText + "Rename ZEM_Drum.dfu.txt beside the program to ZEM_Drum.dfu.\n" },
        { "a near miss with a long name, shortened in its middle", with (in (UpdateState::waitingForConnection, false), [] (View& v)
                                          {
                                              // The expected text keeps the head and the tail of
                                              // this name and joins them with the escaped
                                              // character. It is built with fromUTF8 because the
                                              // literal holds that character as UTF-8 bytes.
                                              v.blockers.image = FirmwareImageFault::missing;
                                              v.blockers.imageNearMiss = "ZEM_Drum (1) (2) (3) (4) (5) (6).dfu.txt";
                                          }),
                                          waitingText + juce::String::fromUTF8 ("Rename ZEM_Drum (1) \xe2\x80\xa6) (6).dfu.txt beside the program to ZEM_Drum.dfu.\n") },
        { "a name with a blank at its end, in quotes", with (in (UpdateState::waitingForConnection, false), [] (View& v)
                                          {
                                              // The trailing blank makes the expected rename line
                                              // put the name in quotes, so the blank can be seen.
                                              v.blockers.image = FirmwareImageFault::missing;
                                              v.blockers.imageNearMiss = "ZEM_Drum.dfu ";
                                          }),
                                          waitingText + "Rename \"ZEM_Drum.dfu \" beside the program to ZEM_Drum.dfu.\n" },
        { "a download under way in the missing file's place, before a near miss", with (in (UpdateState::waitingForConnection, false), [] (View& v)
                                          {
                                              // When a download is under way, the expected text
                                              // shows only the download line. The near miss's
                                              // rename line does not appear at all.
                                              v.blockers.image = FirmwareImageFault::missing;
                                              v.blockers.imageNearMiss = "ZEM_Drum.dfu.txt";
                                              v.blockers.imageDownloading = "ZEM_Drum.dfu.crdownload";
                                          }),
                                          waitingText + "ZEM_Drum.dfu.crdownload is still downloading: wait until it is done.\n" },
        { "a download under way under a damaged image (a browser's empty file beside it)", with (in (UpdateState::waitingForConnection, false), [] (View& v)
                                          {
                                              // With an empty image, imageDamagedText stays and
                                              // the download line comes after it, then
                                              // portBusyText. A download line therefore adds to a
                                              // damaged image but replaces a missing one.
                                              v.blockers.image = FirmwareImageFault::empty;
                                              v.blockers.imageDownloading = "ZEM_Drum.dfu.part";
                                              v.blockers.portBusy = true;
                                          }),
                                          waitingText + imageDamagedText + "ZEM_Drum.dfu.part is still downloading: wait until it is done.\n" + portBusyText },
        { "a newer copy beside the image, with the click line", with (in (UpdateState::bootloaderReady, true), [] (View& v)
                                          {
                                              // Even with clickLine set, the expected text has
                                              // bootloaderModeText rather than bootloaderText. The
                                              // newer-copy line sits between it and
                                              // clickUpdateText.
                                              v.clickLine = true;
                                              v.blockers.imageNewerCopy = "ZEM_Drum - Copy.dfu";
                                          }),
                                          waitingText + connectedText + bootloaderModeText
                                            + "ZEM_Drum - Copy.dfu is newer: only ZEM_Drum.dfu is written.\n" + clickUpdateText },
        { "a newer copy no more after the click", with (in (UpdateState::updating, true), [] (View& v)
                                          {
                                              // Once the write has started, the newer-copy line is
                                              // expected to be gone, and the text is plain
                                              // flashingLog.
                                              v.blockers.imageNewerCopy = "ZEM_Drum - Copy.dfu";
                                          }),
                                          waitingText + connectedText + bootloaderText + progressText },
        { "a near miss only in the missing file's place", with (in (UpdateState::waitingForConnection, false), [] (View& v)
                                          {
                                              // A near miss counts only when the image is missing.
                                              // Here the fault is a CRC mismatch, so only
                                              // imageDamagedText is expected and no rename line.
                                              v.blockers.image = FirmwareImageFault::crcMismatch;
                                              v.blockers.imageNearMiss = "ZEM_Drum (1).dfu";
                                          }),
                                          waitingText + imageDamagedText },
        { "image unreadable",             with (in (UpdateState::waitingForConnection, false), [] (View& v) { v.blockers.image = FirmwareImageFault::unreadable; }),
                                          waitingText + imageUnreadableText },
        { "image cut",                    with (in (UpdateState::waitingForConnection, false), [] (View& v) { v.blockers.image = FirmwareImageFault::noSuffix; }),
                                          waitingText + imageDamagedText },
        { "image with a bad CRC",         with (in (UpdateState::waitingForConnection, false), [] (View& v) { v.blockers.image = FirmwareImageFault::crcMismatch; }),
                                          waitingText + imageDamagedText },
        { "image empty",                  with (in (UpdateState::waitingForConnection, false), [] (View& v) { v.blockers.image = FirmwareImageFault::empty; }),
                                          waitingText + imageDamagedText },
        { "image for another device",     with (in (UpdateState::waitingForConnection, false), [] (View& v) { v.blockers.image = FirmwareImageFault::wrongDevice; }),
                                          waitingText + imageWrongDeviceText },
        { "port busy",                    with (in (UpdateState::waitingForConnection, false), [] (View& v) { v.blockers.portBusy = true; }),
                                          waitingText + portBusyText },
        { "all at once, in order",        with (in (UpdateState::waitingForConnection, false), [] (View& v)
                                          {
                                              // The positional braces set the leading members of
                                              // blockers in declaration order and value-initialise
                                              // the rest. The expected lines come in a fixed order
                                              // whatever order the flags are set in.
                                              v.blockers = { true, true, FirmwareImageFault::missing, true };
                                              // The cannot-open lines are expected after every
                                              // blocker line, and its remedy line always follows
                                              // it.
                                              v.findings.cannotBeOpened = true;
                                          }),
                                          waitingText + toolCannotStartText + noScratchFolderText + imageMissingText + portBusyText
                                              + cannotOpenText + cannotOpenRemedyText },
        { "found, cannot be opened",      with (in (UpdateState::waitingForConnection, false), [] (View& v) { v.findings.cannotBeOpened = true; }),
                                          waitingText + cannotOpenText + cannotOpenRemedyText },
        { "several drums",                with (in (UpdateState::waitingForConnection, false), [] (View& v) { v.findings.severalDrums = true; }),
                                          waitingText + severalDrumsText },

        // The request has gone out.
        { "entering",                     in (UpdateState::enteringBootloader), log },
        { "entering, several drums",      with (in (UpdateState::enteringBootloader), [] (View& v) { v.findings.severalDrums = true; }),
                                          log + severalDrumsText },
        { "entering, cannot be opened",   with (in (UpdateState::enteringBootloader), [] (View& v) { v.findings.cannotBeOpened = true; }),
                                          log + cannotOpenText + cannotOpenRemedyText },

        // Bootloader mode: the click line, or what blocks the update in its place.
        { "ready",                        with (in (UpdateState::bootloaderReady), [] (View& v) { v.clickLine = true; }),
                                          log + bootloaderText },
        { "ready, found at the start",    with (in (UpdateState::bootloaderReady, false), [] (View& v) { v.clickLine = true; }),
                                          waitingText + bootloaderText },
        { "ready, the probe not ended",   in (UpdateState::bootloaderReady), log + bootloaderModeText },
        { "ready, image damaged",         with (in (UpdateState::bootloaderReady), [] (View& v) { v.blockers.image = FirmwareImageFault::crcMismatch; }),
                                          log + bootloaderModeText + imageDamagedText },
        { "ready, the tool gone",         with (in (UpdateState::bootloaderReady), [] (View& v) { v.blockers.toolCannotStart = true; }),
                                          log + bootloaderModeText + toolCannotStartText },
        { "ready, the program's path not UTF-8", with (in (UpdateState::bootloaderReady), [] (View& v)
                                          {
                                              // A path that is not UTF-8 replaces the generic tool
                                              // line with its own line, not adding one beside it.
                                              v.blockers.toolCannotStart = true;
                                              v.blockers.programPathNotUtf8 = true;
                                          }),
                                          log + bootloaderModeText + programPathNotUtf8Text },
        { "clicked, the hold awaited",    with (in (UpdateState::bootloaderReady), [] (View& v) { v.awaitingHold = true; }),
                                          log + bootloaderModeText + holdWaitText },
        { "clicked, no copy made",        with (in (UpdateState::bootloaderReady), [] (View& v)
                                          {
                                              // A write fault keeps bootloaderText, which is the
                                              // click line, and appends its own line after it.
                                              v.clickLine = true;
                                              v.writeFault = WriteFault::noImageCopy;
                                          }),
                                          log + bootloaderText + imageNotCopiedText },
        { "clicked, no mark taken",       with (in (UpdateState::bootloaderReady), [] (View& v)
                                          {
                                              // This case differs from the one above only in the
                                              // fault, and the expected text differs only in the
                                              // last line.
                                              v.clickLine = true;
                                              v.writeFault = WriteFault::noMark;
                                          }),
                                          log + bootloaderText + noWriteMarkText },

        // The write, its end, and the result after its delay.
        { "updating",                     in (UpdateState::updating), flashingLog },
        { "written, before the result",   ended (UpdateState::finished, Kind::success, Cause::unknown, false), flashingLog },
        { "complete",                     ended (UpdateState::finished, Kind::success), flashingLog + completeText },
        { "failed",                       ended (UpdateState::finished, Kind::failure), flashingLog + failedText },
        { "failed: disconnected",         ended (UpdateState::finished, Kind::failure, Cause::disconnected),
                                          flashingLog + failedLineText + causeDisconnectedText + restartText },
        { "failed: refused",              ended (UpdateState::finished, Kind::failure, Cause::refused),
                                          flashingLog + failedLineText + causeRefusedText + restartText },
        { "failed: never written",        ended (UpdateState::finished, Kind::failure, Cause::notWritten),
                                          flashingLog + failedLineText + causeNotWrittenText + restartText },
        { "the probes' limit, before the result", ended (UpdateState::updateFailed, Kind::noBootloader, Cause::unknown, false), log },
        { "no bootloader",                ended (UpdateState::finished, Kind::noBootloader), log + noBootloaderText },
        { "no bootloader, cannot be opened", with (ended (UpdateState::finished, Kind::noBootloaderCannotBeOpened),
                                                   [] (View& v) { v.findings.cannotBeOpened = true; }),
                                          log + cannotOpenText + cannotOpenRemedyText + restartText },

        // A request to end the program waits for the write: its line stands in place of the
        // click line, to the end.
        { "updating, closing after it",   with (in (UpdateState::updating), [] (View& v) { v.closingAfterWrite = true; }),
                                          closingLog },
        { "complete, closing",            with (ended (UpdateState::finished, Kind::success), [] (View& v) { v.closingAfterWrite = true; }),
                                          closingLog + completeText },
        { "failed, closing",              with (ended (UpdateState::finished, Kind::failure, Cause::disconnected),
                                                [] (View& v) { v.closingAfterWrite = true; }),
                                          closingLog + failedLineText + causeDisconnectedText + restartText },
    };

    // Each case is checked on its own, so the order of the table does not change any result.
    for (auto& c : cases)
    {
        // The case's label is attached to any failure raised in this pass of the loop.
        SCOPED_TRACE (c.what);
        // The whole text is compared, so a missing, extra or reordered line fails the case.
        // EXPECT_EQ lets the loop go on, so one run reports every failing case.
        EXPECT_EQ (statusTextFor (c.view), c.text);
    }
}
}
