// The log for support: what a run of the panel leaves in it (with the fake dfu-util and fake
// MIDI ports), a log that cannot be written, and how the file keeps its runs and its size.

#include "support/PanelOnFakes.h"
#include "support/StatusLogs.h"
#include "system/StandardStreams.h"
#include "system/SupportLog.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    // Only names a unique folder under the temporary directory; nothing is created here, so each
    // call gives a path that does not exist yet.
    juce::File freshFolder (const juce::String& name)
    {
        return juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("zem-support-log-" + name + "-" + juce::Uuid().toString());
    }

    /** The tool's output and the status texts as the log writes them. */
    juce::String outputLines (const juce::StringArray& lines)     { return "    | " + lines.joinIntoString ("\n    | ") + "\n"; }
    // Empty lines are dropped before joining, so "A\n\nB\n" becomes "  status:\n    > A\n    >
    // B\n", the block the log is expected to hold for one status text.
    juce::String statusLines (const juce::String& statusText)
    {
        auto lines = juce::StringArray::fromLines (statusText);
        lines.removeEmptyStrings();
        return "  status:\n    > " + lines.joinIntoString ("\n    > ") + "\n";
    }

    // Each test points supportLogFolder somewhere under base before making a panel; the destructor
    // ends the panel before deleting base, so the log's run is closed before its folder goes.
    class SupportLogOnPanel : public PanelOnFakes
    {
    protected:
        ~SupportLogOnPanel() override
        {
            panel = nullptr;
            base.deleteRecursively();
        }

        // Built from whatever supportLogFolder holds at the time of the call, so a test sets the
        // folder first and reads only after that.
        juce::File logFile() const  { return supportLogFolder.getChildFile (SupportLog::fileName); }

        /** Ends the panel (and with it the log's run) and reads the log. */
        juce::String endAndRead()
        {
            panel = nullptr;
            return logFile().loadFileAsString();
        }

        /** A whole update to its outcome with this flashing run. */
        void updateWith (const juce::String& flash, bool succeeds)
        {
            // The flash script is set after bootloader mode is reached and before UPDATE is
            // clicked, so it governs the write that the click starts.
            PanelOnFakes::reachBootloaderMode ({ "Midi Through Port-0", "ZEM Drum MIDI 1" }, "id-out;hang");
            setFlash (flash);
            clickUpdate();
            ASSERT_TRUE (waitForOutcome (30000));
            // waitForOutcome only waits for the run to end; this then checks it ended the expected
            // way.
            waitForResult (succeeds);
        }

        // A new unique folder for each fixture instance; all the test's log folders go under it,
        // so the destructor removes them all at once.
        const juce::File base = freshFolder ("base");
    };
}

// Three cases run in one fixture instance: each gets its own log folder, and endAndRead ends the
// panel before the next case makes a new one.
TEST_F (SupportLogOnPanel, HoldsTheToolsWholeOutputAndTheLinesShown)
{
    struct Case
    {
        const char* name;
        const char* flash;          // empty: no write; the probes cannot open the device
        juce::StringArray output;   // of the write, or of the probe
        const char* outcome;
    };

    // Escapes in the scripts are written as text ("\\r", "\\n"); the expected failure lines carry
    // no carriage return, so the progress line must reach the log without it.
    const Case cases[] = {
        { "success", "written;exit:0",
          { "Download\t[=========================] 100%        60000 bytes", "Download done.",
            "DFU state(2) = dfuIDLE, status(0) = No error condition is present", "Done!" },
          "outcome: the firmware was written" },
        { "failure", "out:\\rDownload\\t[==   ]   9%         3072 bytes\\n;err:dfu-util: Error during download (LIBUSB_ERROR_NO_DEVICE)\\n;exit:74",
          { "Download\t[==   ]   9%         3072 bytes", "dfu-util: Error during download (LIBUSB_ERROR_NO_DEVICE)" },
          "outcome: the write failed: the device was disconnected" },
        { "cannot open", "",
          { "dfu-util: Cannot open DFU device 7f31:0049 found on devnum 7 (LIBUSB_ERROR_ACCESS)",
            "No DFU capable USB device available" },
          "outcome: the program ended before any write" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A separate folder per case, so each read holds only that case's run.
        supportLogFolder = base.getChildFile (c.name).getChildFile ("logs");

        if (juce::String (c.flash).isNotEmpty())
        {
            // Only the "success" case expects the update to succeed.
            updateWith (c.flash, juce::String (c.name) == "success");
        }
        else
        {
            // Three probes alike, one after the request: one record, then counted.
            midi->names = { "ZEM Drum MIDI 1" };
            // The case's lines become the probe's error output, joined with escaped newlines for
            // the fake's script, and every probe exits with 74.
            setProbe ("err:" + c.output.joinIntoString ("\\n") + "\\n;exit:74");
            makePanel();
            ASSERT_TRUE (waitForProbeAnswer());
            tick (0);
            ASSERT_TRUE (probeTick());
            ASSERT_TRUE (probeTick());
            // By now three probes have given the same output: the first, then the two from
            // probeTick.
            tick (0);
        }

        // Status and runs are taken before endAndRead, since it destroys the panel they come from.
        const auto shown = status();
        const auto runs = toolRuns();
        const auto log = endAndRead();
        std::cout << "---- the log of " << c.name << "\n" << log << "----" << std::endl;

        // Nothing may come before the first run's mark.
        EXPECT_TRUE (log.startsWith (juce::String (SupportLog::runStartMark) + "9.8.7, started "));
        EXPECT_TRUE (log.contains ("\nsystem: " + juce::SystemStats::getOperatingSystemName()));
        EXPECT_TRUE (log.contains ("  MIDI port: ZEM Drum MIDI 1\n"));
        EXPECT_TRUE (log.contains (outputLines (c.output))) << outputLines (c.output);
        EXPECT_TRUE (log.trimEnd().endsWith (c.outcome));
        EXPECT_TRUE (log.contains ("\ndfu-util: dfu-util 0."));     // the tool's version, from its first line

        // Each status text as shown, the last one last.
        for (auto& text : { waitingLog, shown })
            EXPECT_TRUE (log.contains (statusLines (text))) << statusLines (text);

        // The outcome must come after the last status shown, so it is the last thing the run
        // writes.
        EXPECT_LT (log.lastIndexOf (statusLines (shown)), log.lastIndexOf (c.outcome));

        if (juce::String (c.flash).isNotEmpty())
        {
            // The write's command line as the tool was given it, and its end.
            ASSERT_FALSE (runs.empty());
            // The log is expected to write the write's arguments joined with single spaces,
            // unquoted.
            const auto arguments = runs.back().arguments.joinIntoString (" ");
            EXPECT_TRUE (log.contains ("  write started: " + arguments + "\n")) << arguments;
            // Every case but "success" ends its script with exit code 74.
            EXPECT_TRUE (log.contains (juce::String ("  write ended: exit code ") + (juce::String (c.name) == "success" ? "0" : "74")));
        }
        else
        {
            // The same output appearing at one index only means it was written once, not once per
            // probe.
            EXPECT_EQ (log.indexOf (outputLines (c.output)), log.lastIndexOf (outputLines (c.output)));
            EXPECT_TRUE (log.contains ("the probe above again, 2 more times with the same output"));
        }
    }
}

// A log that cannot be written must leave the shown texts, the run count and the warnings as they
// are with a writable folder.
TEST_F (SupportLogOnPanel, AFolderThatCannotBeWrittenChangesNothingElse)
{
    // The status texts shown, read back from the status log of each run.
    const juce::TemporaryFile shownLog { ".txt" };
    ::setenv (StatusLog::variableName, shownLog.getFile().getFullPathName().toRawUTF8(), 1);

    // Keeps each line's text after its first tab and deletes the file, so the next read sees only
    // the next run.
    auto shownTexts = [&shownLog]
    {
        juce::StringArray texts;

        for (auto& line : juce::StringArray::fromLines (shownLog.getFile().loadFileAsString()))
            if (line.isNotEmpty())
                texts.add (line.fromFirstOccurrenceOf ("\t", false, false));

        shownLog.getFile().deleteFile();
        return texts;
    };

    supportLogFolder = base.getChildFile ("writable");
    updateWith ("written;exit:0", true);
    // The writable run's texts are the reference that both unwritable folders are compared with.
    const auto usual = shownTexts();
    EXPECT_TRUE (endAndRead().contains ("outcome: the firmware was written"));

    // Root may write into any folder; these stop everyone.
    ASSERT_TRUE (base.getChildFile ("a file").replaceWithText ("not a folder"));
    // A folder at the log's own file name, so the file cannot be opened for writing.
    ASSERT_TRUE (base.getChildFile ("named like the log").getChildFile (SupportLog::fileName).createDirectory());

    // One path lies under a regular file and so cannot be created; the other exists but has its
    // log name taken.
    for (auto folder : { base.getChildFile ("a file").getChildFile ("logs"), base.getChildFile ("named like the log") })
    {
        SCOPED_TRACE (folder.getFullPathName());
        supportLogFolder = folder;
        // The count must grow by exactly one, as with a writable folder.
        const auto runsBefore = countRuns (false);
        updateWith ("written;exit:0", true);
        // The panel is ended first, so the log would have been closed before the checks.
        panel = nullptr;

        EXPECT_EQ (shownTexts(), usual);
        EXPECT_EQ (countRuns (false), runsBefore + 1);
        EXPECT_FALSE (logFile().existsAsFile());
        EXPECT_TRUE (warnings->isEmpty());
    }

    ::unsetenv (StatusLog::variableName);
}

TEST_F (SupportLogOnPanel, SaysTheSystemsMessagesOncePerRun)
{
    std::vector<std::string> received;
    receiveSystemMessages ([&received] (const char* message) { received.emplace_back (message); });

    // Two different messages are said three times each; only two reach the receiver, so a repeated
    // message is passed on once.
    for (int i = 0; i < 3; ++i)
    {
        sayLibraryMessage ("seq_hw.c", 466, "snd_seq_hw_open", -2, "open /dev/snd/seq failed");
        sayLibraryMessage ("conf.c", 4120, "snd_config_update_r", -2, "Cannot access file /nonexistent/alsa.conf");
    }

    // Detached before the panel is made, so the collection above is not added to.
    receiveSystemMessages (nullptr);
    ASSERT_EQ (received.size(), 2u);
    EXPECT_NE (std::find (received.begin(), received.end(),
                          "ALSA lib seq_hw.c:466:(snd_seq_hw_open) open /dev/snd/seq failed: No such file or directory"),
               received.end());

    // A panel with a log takes those said before it, once.
    supportLogFolder = base.getChildFile ("logs");
    makePanel();
    // Said again after the panel exists, yet the log must hold its line only once.
    sayLibraryMessage ("seq_hw.c", 466, "snd_seq_hw_open", -2, "open /dev/snd/seq failed");
    const auto log = endAndRead();
    const juce::String line = "  system: ALSA lib seq_hw.c:466:(snd_seq_hw_open) open /dev/snd/seq failed: No such file or directory\n";
    EXPECT_TRUE (log.contains (line)) << log;
    EXPECT_EQ (log.indexOf (line), log.lastIndexOf (line));
}

//==============================================================================
namespace
{
    // Drives SupportLog directly with no panel: each SupportLog object made and destroyed is one
    // run in the file.
    class SupportLogFile : public ::testing::Test
    {
    protected:
        ~SupportLogFile() override   { folder.deleteRecursively(); }

        juce::String read() const    { return folder.getChildFile (SupportLog::fileName).loadFileAsString(); }

        // Records one probe run with the given output, ending it with exit code 74.
        static void probe (SupportLog& log, const juce::StringArray& arguments, const std::string& output)
        {
            auto record = log.runStarting (ToolRunRecorder::RunKind::probe, arguments);
            record->output (output.data(), output.size());
            record->ended (74, false);
        }

        const juce::File folder = freshFolder ("file");
    };
}

TEST_F (SupportLogFile, TheEleventhRunDropsTheFirst)
{
    // runsKept + 1 runs, so exactly one too many; with runsKept of 10 that is runs 0 to 10.
    for (int run = 0; run <= SupportLog::runsKept; ++run)
    {
        SupportLog log (folder, "1.0");
        log.noteStatus ("run " + juce::String (run) + "\n");
    }

    const auto text = read();
    EXPECT_TRUE (text.startsWith (SupportLog::runStartMark));
    // The oldest run, with its status, is gone entirely.
    EXPECT_EQ (text.indexOf ("run 0\n"), -1);

    int at = 0;

    // The runs kept must appear oldest first, each after the one before.
    for (int run = 1; run <= SupportLog::runsKept; ++run)
    {
        const auto next = text.indexOf ("> run " + juce::String (run) + "\n");
        EXPECT_GT (next, at) << "run " << run;
        at = next;
    }

    int marks = 0;

    for (auto& line : juce::StringArray::fromLines (text))
        marks += line.startsWith (SupportLog::runStartMark) ? 1 : 0;

    // One mark per kept run, so the dropped run left no mark behind.
    EXPECT_EQ (marks, SupportLog::runsKept);
}

TEST_F (SupportLogFile, ProbesAreCountedAndEachRunIsBounded)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
    {
        SupportLog log (folder, "1.0");

        // The same probe again and again: written once, then counted. The home folder as "~".
        for (int i = 0; i < 1000; ++i)
            probe (log, { home + "/dfu-util", "-U", "-v" }, "No DFU capable USB device available\n");

        log.noteStatus ("between\n");

        // Probes that differ, far more than a run may hold: cut; what comes after them still in.
        for (int i = 0; i < 20000; ++i)
            probe (log, { "dfu-util" }, "probe " + std::to_string (i) + std::string (100, '.') + "\n");

        // A write after the cut must still be written in full, with the outcome after it.
        auto write = log.runStarting (ToolRunRecorder::RunKind::write, { "dfu-util", "-D", "image.dfu" });
        const std::string output = "Download done.\n";
        write->output (output.data(), output.size());
        write->ended (0, false);
        log.noteOutcome ("the firmware was written");
    }

    const auto text = read();
    std::cout << "the run's part of the log: " << text.getNumBytesAsUTF8() << " bytes (bound "
              << SupportLog::runLimitBytes << ")" << std::endl;

    EXPECT_TRUE (text.contains ("  probe started: ~/dfu-util -U -v\n"));
    EXPECT_EQ (text.indexOf ("probe started: ~/dfu-util"), text.lastIndexOf ("probe started: ~/dfu-util"));
    // No full home path may remain anywhere; each one is written as "~".
    EXPECT_FALSE (text.contains (home + "/"));
    EXPECT_TRUE (text.contains ("the probe above again, 999 more times with the same output"));
    EXPECT_LT (text.indexOf ("999 more times"), text.indexOf ("> between"));
    EXPECT_TRUE (text.contains ("(further probes are not written: this run's part of the log is full)"));
    EXPECT_TRUE (text.contains ("    | Download done.\n"));
    EXPECT_TRUE (text.trimEnd().endsWith ("outcome: the firmware was written"));
    // The whole file, one run here, stays under the per-run bound despite the probes.
    EXPECT_LT (text.getNumBytesAsUTF8(), SupportLog::runLimitBytes);
}
}
