#include "StatusText.h"

#include "update/StatusTexts.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    juce::String imageFaultText (FirmwareImageFault fault)
    {
        switch (fault)
        {
            case FirmwareImageFault::none:          return {};
            case FirmwareImageFault::missing:       return imageMissingText;
            case FirmwareImageFault::unreadable:    return imageUnreadableText;
            case FirmwareImageFault::wrongDevice:   return imageWrongDeviceText;
            case FirmwareImageFault::empty:
            case FirmwareImageFault::shorterThanSuffix:
            case FirmwareImageFault::noSuffix:
            case FirmwareImageFault::crcMismatch:
            default:                                return imageDamagedText;
        }
    }

    /** The name as it fits the line: its start and its end, with an ellipsis between; in
        quotes where blanks begin or end it, so that they show. */
    juce::String shortenedName (const juce::String& name)
    {
        const auto tail = (nearMissNameLength - 1) / 2;
        const auto shortened = name.length() <= nearMissNameLength
                                 ? name
                                 : name.substring (0, nearMissNameLength - 1 - tail) + juce::String::charToString ((juce::juce_wchar) 0x2026)
                                     + name.substring (name.length() - tail);

        return name.trim() != name ? shortened.quoted() : shortened;
    }

    juce::String imageLine (const UpdateBlockers& blockers)
    {
        if (blockers.image == FirmwareImageFault::missing && blockers.imageDownloading.isNotEmpty())
            return shortenedName (blockers.imageDownloading) + downloadingEndText;

        if (blockers.image == FirmwareImageFault::missing && blockers.imageNearMiss.isNotEmpty())
            return nearMissStartText + shortenedName (blockers.imageNearMiss) + nearMissEndText;

        return imageFaultText (blockers.image);
    }

    /** What the files beside a ZEM_Drum.dfu that is there say: a download under way, or a
        newer copy. They keep nothing from going on. */
    juce::String imageNoteLine (const UpdateBlockers& blockers)
    {
        if (blockers.image == FirmwareImageFault::missing)
            return {};

        if (blockers.imageDownloading.isNotEmpty())
            return shortenedName (blockers.imageDownloading) + downloadingEndText;

        if (blockers.imageNewerCopy.isNotEmpty())
            return shortenedName (blockers.imageNewerCopy) + newerCopyEndText;

        return {};
    }

    juce::String blockerLines (const UpdateBlockers& blockers)
    {
        juce::String lines;

        if (blockers.toolCannotStart)
            lines << (blockers.insideZip ? insideZipText
                                         : blockers.programPathNotUtf8 ? programPathNotUtf8Text : toolCannotStartText);

        if (blockers.noScratchFolder)
            lines << noScratchFolderText;

        lines << imageLine (blockers) << imageNoteLine (blockers);

        if (blockers.portBusy)
            lines << portBusyText;

        return lines;
    }

    juce::String findingLines (const ProbeFindings& findings)
    {
        juce::String lines;

        if (findings.cannotBeOpened)
            lines << cannotOpenText << cannotOpenRemedyText;

        if (findings.severalDrums)
            lines << severalDrumsText;

        return lines;
    }

    juce::String writeFaultLine (WriteFault fault)
    {
        switch (fault)
        {
            case WriteFault::noImageCopy:   return imageNotCopiedText;
            case WriteFault::noMark:        return noWriteMarkText;
            case WriteFault::none:
            default:                        return {};
        }
    }

    juce::String failureText (FlashVerdict::Cause cause)
    {
        switch (cause)
        {
            case FlashVerdict::Cause::disconnected: return failedLineText + causeDisconnectedText + restartText;
            case FlashVerdict::Cause::refused:      return failedLineText + causeRefusedText + restartText;
            case FlashVerdict::Cause::notWritten:   return failedLineText + causeNotWrittenText + restartText;
            case FlashVerdict::Cause::unknown:
            case FlashVerdict::Cause::severalDrums:
            default:                                return failedText;
        }
    }
}

juce::String statusTextFor (const UpdateView& view)
{
    using Kind = UpdateOutcome::Kind;
    using State = UpdateState;

    // Before anything has begun: the write of an earlier copy of the program still runs.
    if (view.earlierWriteRuns)
        return waitingText + earlierWriteText;

    // The lines of the steps so far, and what blocks the update, under them.
    const auto steps = view.requestSent ? waitingText + connectedText : waitingText;
    const auto blockedLines = blockerLines (view.blockers) + findingLines (view.findings);
    // A quit that waits for the write says so in place of the click line, which is past.
    const auto flashingLog = steps + bootloaderModeText + (view.closingAfterWrite ? closeWhenWrittenText : clickUpdateText)
                              + progressText;
    const auto ranOutOfProbes = view.outcome.kind == Kind::noBootloader
                                 || view.outcome.kind == Kind::noBootloaderCannotBeOpened;

    switch (view.state)
    {
        case State::waitingForConnection:  return waitingText + blockedLines;
        case State::enteringBootloader:    return waitingText + connectedText + blockedLines;
        case State::bootloaderReady:
            // Clicked, the write waiting for the session hold; else the click line, with why
            // the last click wrote nothing, or what blocks the click.
            if (view.awaitingHold)
                return steps + bootloaderModeText + holdWaitText;

            return steps + bootloaderModeText + (view.clickLine ? imageNoteLine (view.blockers) + clickUpdateText + writeFaultLine (view.writeFault)
                                                                : blockedLines);
        case State::updating:              return flashingLog;
        case State::updateSucceeded:
        case State::updateFailed:
        case State::finished:
        default:                    break;
    }

    // The end: the last log stands until the outcome's delay has passed.
    if (! view.resultShown)
        return ranOutOfProbes ? waitingText + connectedText + blockedLines : flashingLog;

    switch (view.outcome.kind)
    {
        case Kind::success:                     return flashingLog + completeText;
        case Kind::noBootloaderCannotBeOpened:  return waitingText + connectedText + findingLines (view.findings) + restartText;
        case Kind::noBootloader:                return waitingText + connectedText + noBootloaderText;
        case Kind::failure:
        case Kind::none:
        default:                                return flashingLog + failureText (view.outcome.cause);
    }
}
}
