#pragma once

#include <juce_core/juce_core.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    // The status text is built from these, one after the other, so it reads as a log of the steps.
    inline const juce::String waitingText      { "Waiting for connection...\n" };
    inline const juce::String connectedText    { "MIDI connection established.\nEntering Bootloader Mode...\n" };
    inline const juce::String bootloaderModeText { "Device is now in Bootloader Mode.\n" };
    inline const juce::String clickUpdateText  { "Click the UPDATE Button to update the Firmware.\n" };
    inline const juce::String bootloaderText   { bootloaderModeText + clickUpdateText };
    inline const juce::String progressText     { "Firmware update in progress...\n" };
    inline const juce::String completeText     { "Firmware update complete.\nPlease close the app and restart your ZEM Drum." };
    inline const juce::String failedLineText   { "Firmware update failed.\n" };
    inline const juce::String failedText       { failedLineText + "\n" + "Restart the program." };
    inline const juce::String noBootloaderText { "Cannot enter Bootloader Mode.\nRestart the program." };

    // Shown under the log while the probes find the device in bootloader mode but the tool may
    // not open it, with what the user can do about it.
    inline const juce::String cannotOpenText   { "Device found in Bootloader Mode, but it cannot be opened.\n" };
   #if JUCE_WINDOWS
    inline const juce::String cannotOpenRemedyText { "Install the WinUSB driver for it (for example with Zadig).\n" };
   #else
    inline const juce::String cannotOpenRemedyText { "Allow access to its USB device (see the README).\n" };
   #endif
    inline const juce::String restartText      { "Restart the program." };

    // In place of the click line while a request to end the program (a log-off, Ctrl+C) waits
    // for the write's end.
    inline const juce::String closeWhenWrittenText { "The program closes once the update is done.\n" };

    // Shown under the log while the probes find more than one ZEM Drum in bootloader mode.
    inline const juce::String severalDrumsText { "More than one ZEM Drum is in Bootloader Mode: connect only the one to update.\n" };

    // Alone under "Waiting for connection..." while the write of an earlier copy of the program
    // (killed, or its session ended) still runs: nothing is probed or sent until it has ended.
    inline const juce::String earlierWriteText { "An update is still being written. Do not unplug the ZEM Drum.\n" };

    // Under "Waiting for connection..." while something keeps the update from going on, in this
    // order; each goes once its fault has gone.
    inline const juce::String toolCannotStartWindowsText { "dfu-util.exe is missing beside the program: unpack the whole release zip.\n" };
    inline const juce::String toolCannotStartLinuxText   { "dfu-util beside the program cannot be started (see the README).\n" };
   #if JUCE_WINDOWS
    inline const juce::String toolCannotStartText  { toolCannotStartWindowsText };
   #else
    inline const juce::String toolCannotStartText  { toolCannotStartLinuxText };
   #endif
    // In the tool's place when the program's path (Linux) is not UTF-8, so nothing beside it can be named.
    inline const juce::String programPathNotUtf8Text { "The program's folder name is not UTF-8: move the program to a plainly named folder.\n" };
    inline const juce::String insideZipText        { "The program runs from inside the zip file: extract the whole folder first (right-click the zip, Extract All).\n" };
    inline const juce::String noScratchFolderText  { "The program cannot create its temporary folder: free some disk space.\n" };
    inline const juce::String imageMissingText     { "ZEM_Drum.dfu is missing beside the program.\n" };
    // In the missing file's place when a file beside the program is plainly it under another
    // name (FirmwareNearMiss): that name, shortened to nearMissNameLength characters at most.
    inline const juce::String nearMissStartText    { "Rename " };
    inline const juce::String nearMissEndText      { " beside the program to ZEM_Drum.dfu.\n" };
    inline constexpr int nearMissNameLength = 27;
    // A browser's download of it still under way (in the missing file's place, or under the
    // image's line), and a newer near miss beside ZEM_Drum.dfu (under its line, up to the click):
    // the name as above, then this.
    inline const juce::String downloadingEndText   { " is still downloading: wait until it is done.\n" };
    inline const juce::String newerCopyEndText     { " is newer: only ZEM_Drum.dfu is written.\n" };
    inline const juce::String imageUnreadableText  { "ZEM_Drum.dfu cannot be read.\n" };
    inline const juce::String imageDamagedText     { "ZEM_Drum.dfu is damaged or incomplete: download it again.\n" };
    inline const juce::String imageWrongDeviceText { "ZEM_Drum.dfu is not a firmware for the ZEM Drum.\n" };
    inline const juce::String portBusyText         { "The ZEM Drum's MIDI port cannot be opened: close other programs that use it.\n" };

    // From the click until the write starts, while the system is asked to hold off sleep and
    // the session's end (at most SessionHold::answerWaitMilliseconds).
    inline const juce::String holdWaitText         { "Asking the system to stay awake during the update (up to 10 seconds)...\n" };

    // Under the click line when the last click wrote nothing, though nothing blocked it.
    inline const juce::String imageNotCopiedText   { "ZEM_Drum.dfu could not be copied for the update: free some disk space.\n" };
    inline const juce::String noWriteMarkText      { "Nothing was written: the update cannot be marked for other copies of the program.\n" };

    // What the tool's output tells of a failed write: in the failure text, in the place of its
    // empty line ("Firmware update failed.\n" + cause + "Restart the program.").
    inline const juce::String causeDisconnectedText { "The ZEM Drum was disconnected during the update.\n" };
    inline const juce::String causeRefusedText      { "The ZEM Drum refused the firmware.\n" };
    inline const juce::String causeNotWrittenText   { "dfu-util ended without writing the firmware.\n" };
}
