#pragma once

#include <juce_core/juce_core.h>

#include "tool/ToolRunRecorder.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        A report of each run of the program, to send with a question when something goes wrong:
        appended as the run goes to one file in the user's log folder (findUsersFolder()), which
        keeps the last runsKept runs. A run's part holds the program's version, the system's
        name, the MIDI port chosen, each dfu-util run (its command line, its start and end and
        its whole output; a probe whose output is the one before's again is counted, not written
        again), each status text as shown, the messages of the system's libraries, and the
        outcome. The user's home folder is written as "~"; nothing else of the user's is kept.

        The file is written on a thread of its own, so that no call here waits for the disk.
        A folder that cannot be written loses the log and nothing else. Each run's part is
        bounded (runLimitBytes; probes stop being written at half of it).

        The calls may come on any thread.
    */
    class SupportLog : public ToolRunRecorder
    {
    public:
        /** The log in this folder (made if it is not there), for this version of the program. */
        SupportLog (const juce::File& folder, const juce::String& programVersion);

        /** Writes what is left, waiting for the disk a moment at most. */
        ~SupportLog() override;

        /** The user's own log folder: on Windows "%LOCALAPPDATA%\ZEM Drum Firmware Updater\Logs",
            elsewhere "$XDG_STATE_HOME/zem-drum-firmware-updater", with ~/.local/state in place of
            an unset (or relative) XDG_STATE_HOME. */
        static juce::File findUsersFolder();

        static constexpr const char* fileName = "ZEM-Drum-Firmware-Updater.log";
        static constexpr int runsKept = 10;
        static constexpr size_t runLimitBytes = 512 * 1024;

        /** The first line of each run's part begins with this. */
        static constexpr const char* runStartMark = "==== ZEM Drum Firmware Updater ";

        /** A status text as it is shown. */
        void noteStatus (const juce::String& statusText);

        /** The device's MIDI port, once chosen (or gone: empty). */
        void notePort (const juce::String& portName);

        /** A message of one of the system's libraries (ALSA's). */
        void noteSystemMessage (const juce::String& message);

        /** How the run ended. */
        void noteOutcome (const juce::String& outcome);

        std::shared_ptr<ToolRunRecord> runStarting (RunKind kind, const juce::StringArray& arguments) override;

        /** Blocks until everything noted so far is on the disk, or the time is up (for tests). */
        bool waitUntilWritten (int timeoutMilliseconds);

    private:
        class Writer;
        class Record;
        std::shared_ptr<Writer> writer;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SupportLog)
    };
}
