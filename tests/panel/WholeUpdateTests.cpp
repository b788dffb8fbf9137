// Whole updates on the real panel, ticked by hand, with the fake dfu-util and fake MIDI ports.

#include "support/PanelOnFakes.h"
#include "support/RestartRequest.h"
#include "support/StatusLogs.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    class WholeUpdate : public PanelOnFakes
    {
    protected:
        /** From start-up with the device's port listed to bootloader mode seen (state 2). */
        void reachBootloaderMode()
        {
            // The device is up: the tool would now read it out.
            PanelOnFakes::reachBootloaderMode ({ "Midi Through Port-0", "ZEM Drum MIDI 1" }, "id-out;hang");
        }
    };
}

TEST_F (WholeUpdate, UsualUpdateLineByLine)
{
    midi->names = { "Midi Through Port-0", "ZEM Drum MIDI 1" };
    makePanel();

    EXPECT_TRUE (status().isEmpty());               // until the first tick
    EXPECT_FALSE (update().isEnabled());            // until bootloader mode is seen
    EXPECT_EQ (inspector().selectedDeviceIndex(), 1);

    // The start-up probe's answer comes first: a device already in bootloader mode needs no request.
    tick (0);
    EXPECT_EQ (status(), waitingLog);
    EXPECT_TRUE (midi->sent.empty() || ! inspector().probeAnswerPending());
    // The request goes out on the first tick after that answer: the tick above, if the probe
    // was quicker than the test (a loaded machine, a sanitized build).
    ASSERT_TRUE (waitUntil ([this] { if (midi->sent.empty()) tick (0); return ! midi->sent.empty(); }, 8000));
    EXPECT_EQ (status(), waitingLog);
    ASSERT_EQ (midi->sent.size(), 1u);
    EXPECT_EQ (midi->sent[0].first, "ZEM Drum MIDI 1");

    tick (0);
    EXPECT_EQ (status(), connectedLog);
    ASSERT_TRUE (probeTick());                      // a probe that misses
    EXPECT_EQ (inspector().probeCount(), 1);

    setProbe ("id-out;hang");
    ASSERT_TRUE (probeTick());
    EXPECT_TRUE (inspector().bootloaderDetected());
    tick (0);
    EXPECT_EQ (status(), connectedLog);             // the tick that moves to state 2
    EXPECT_TRUE (update().isEnabled());
    tick (0);
    EXPECT_EQ (status(), bootloaderLog);

    setFlash ("out:Download\\t[=====    ]  20%;sleep:200;out:\\nDownload done.\\n;exit:0");
    clickUpdate();
    EXPECT_FALSE (update().isEnabled());
    EXPECT_TRUE (update().getToggleState());

    tick (0);
    EXPECT_EQ (state(), UpdateState::updating);
    ASSERT_TRUE (waitUntil ([this] { tick (0); return state() == UpdateState::updateSucceeded; }, 5000));
    EXPECT_EQ (status(), progressLog);
    waitForResult (true);                           // finished: the success text comes 10 s later

    EXPECT_EQ (juce::StringArray::fromLines (status()),
               (juce::StringArray { "Waiting for connection...", "MIDI connection established.",
                                    "Entering Bootloader Mode...", "Device is now in Bootloader Mode.",
                                    "Click the UPDATE Button to update the Firmware.",
                                    "Firmware update in progress...", "Firmware update complete.",
                                    "Please close the app and restart your ZEM Drum." }));
    EXPECT_FALSE (update().getToggleState());
    EXPECT_FALSE (update().isEnabled());
    EXPECT_TRUE (warnings->isEmpty());
}

TEST_F (WholeUpdate, RequestOnTheWireIsExactlyEighteenBytes)
{
    midi->names = { "ZEM Drum" };
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0);

    ASSERT_EQ (midi->sent.size(), 1u);
    EXPECT_EQ (midi->sent[0].second, restartRequestBytes);
    EXPECT_EQ (inspector().bootloaderMessage().getTimeStamp(), 0.0);

    // Sent once per update: later ticks send nothing more.
    tick (0, 5);
    tick (1, 2);
    EXPECT_EQ (midi->sent.size(), 1u);
}

TEST_F (WholeUpdate, ArgumentListsAndCapturedStreams)
{
    // Taken before the panel changes the working folder, against which a relative start path resolves.
    const auto programFolder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();

    reachBootloaderMode();
    setFlash ("written");
    clickUpdate();
    ASSERT_TRUE (waitUntil ([this] { tick (0); return outcomeDecided(); }, 5000));

    const auto tool = inspector().dfuUtilFile().getFullPathName();
    const auto firmware = inspector().firmwareFile().getFullPathName();

    EXPECT_EQ (tool, programFolder.getChildFile ("dfu-util").getFullPathName());
    EXPECT_EQ (firmware, programFolder.getChildFile ("ZEM_Drum.dfu").getFullPathName());

    auto runs = toolRuns();
    ASSERT_GE (runs.size(), 3u);

    for (auto& run : runs)
    {
        // Both streams reach the program, on every run; the tool runs in the scratch folder.
        EXPECT_TRUE (run.stdoutIsPipe && run.stderrIsPipe);
        EXPECT_EQ (juce::File (run.workingFolder), inspector().toolWorkingFolder());

        if (run.isProbe())
            EXPECT_EQ (run.arguments, (juce::StringArray { tool, "-d", "7f31:0049,7f31:0049", "-c", "1", "-i", "0", "-a", "0", "-U", "-v" }));
        else
            EXPECT_EQ (run.arguments, (juce::StringArray { tool, "-d", "7f31:0049,7f31:0049", "-c", "1", "-i", "0", "-a", "0",
                                                           "-D", "ZEM_Drum.dfu", "-R", "-v" }));
    }

    EXPECT_EQ (countRuns (false), 1);
}

TEST_F (WholeUpdate, ProbeLimitEndsWithCannotEnterBootloaderMode)
{
    midi->names = { "ZEM Drum" };
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0);

    for (int i = 0; i < 59; ++i)
    {
        tick (0, 2);                                // timer 0 neither starts probes nor counts
        ASSERT_TRUE (probeTick());
    }

    EXPECT_EQ (state(), UpdateState::enteringBootloader);
    EXPECT_EQ (inspector().probeCount(), 59);
    EXPECT_EQ (countRuns (true), 60);               // the constructor's probe is not counted

    ASSERT_TRUE (probeTick());                      // the 60th misses too
    EXPECT_EQ (state(), UpdateState::updateFailed);
    EXPECT_EQ (status(), connectedLog);
    waitForResult (false);

    EXPECT_EQ (juce::StringArray::fromLines (status()),
               (juce::StringArray { "Waiting for connection...", "MIDI connection established.",
                                    "Entering Bootloader Mode...", "Cannot enter Bootloader Mode.",
                                    "Restart the program." }));

    // This update is over: no flashing run can start now, whatever comes up.
    EXPECT_FALSE (update().isEnabled());
    setProbe ("id-out");
    tick (1);
    panel->buttonClicked (&update());
    EXPECT_FALSE (inspector().flashingRunStarted());
}

TEST_F (WholeUpdate, SixtiethProbeThatSeesTheDeviceGoesOn)
{
    midi->names = { "ZEM Drum" };
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0);

    for (int i = 0; i < FirmwareUpdate::probeLimit - 1; ++i)
        ASSERT_TRUE (probeTick());

    setProbe ("id-out");
    ASSERT_TRUE (probeTick());
    EXPECT_EQ (inspector().probeCount(), FirmwareUpdate::probeLimit - 1);
    tick (0, 2);
    EXPECT_EQ (state(), UpdateState::bootloaderReady);
    EXPECT_EQ (status(), bootloaderLog);
    EXPECT_TRUE (update().isEnabled());
}

TEST_F (WholeUpdate, FlashingOutcomes)
{
    struct Case { const char* flash; bool succeeds; juce::String cause; };

    const Case cases[] = {
        { "written;exit:0",                                 true,  {} },
        // A good exit alone is no write: the tool ended early, or a wrapper swallowed its error.
        { "exit:0",                                         false, causeNotWrittenText },
        { "out:\\rDownload\\t[==========               ]  40%        12288 bytes;exit:0", false, causeNotWrittenText },
        { "exit:74",                                        false, {} },
        { "err:dfu-util: Could not open file\\n;exit:66",   false, {} },
        // dfu-util 0.9 and 0.10 exit with 0 after a failed write
        { "out:Download\\t[==  ] 8%;err:Error during download (LIBUSB_ERROR_PIPE)\\n;exit:0", false, causeRefusedText },
        { "sleep:300;out:Error during do;sleep:100;out:wnload\\n;exit:0", false, {} },
        { "flood:5000000;written;exit:0",                   true,  {} },
        // 0.11 after a good write whose device left bootloader mode at the reset
        { "out:\\nDownload done.\\nDFU state(2) = dfuIDLE, status(0) = No error condition is present\\nDone!\\n"
          "Resetting USB to switch back to Run-Time mode\\n;exit:251",                                    true,  {} },
        { "out:\\rDownload\\t[==   ]   9%         3072 bytes;err:dfu-util: Error during download (LIBUSB_ERROR_NO_DEVICE)\\n;exit:74",
                                                            false, causeDisconnectedText },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.flash);
        panel = nullptr;
        reachBootloaderMode();

        setFlash (c.flash);
        const auto runsBefore = countRuns (false);
        const auto clicked = juce::Time::getMillisecondCounter();
        clickUpdate();
        ASSERT_TRUE (inspector().flashingRunStarted());

        // With no tick, until the tool has been reaped: the first tick then finds the run over.
        ASSERT_TRUE (waitUntil ([this, runsBefore] { return countRuns (false) == runsBefore + 1; }, 5000));
        EXPECT_TRUE (processEnds (toolRuns().back().pid, 10000));
        std::cout << "tool reaped " << (juce::Time::getMillisecondCounter() - clicked)
                  << " ms after the click (bounds 5000 ms to its start, 10000 ms to its end)" << std::endl;

        ASSERT_TRUE (waitForOutcome (30000));
        EXPECT_EQ (status(), progressLog);
        waitForResult (c.succeeds);

        const auto failure = c.cause.isEmpty() ? failedText : failedLineText + c.cause + restartText;
        EXPECT_EQ (status(), c.succeeds ? progressLog + completeText : progressLog + failure);
    }
}

TEST_F (WholeUpdate, ToolGoneAtTheClickStartsNothingAndComesBack)
{
    useOwnProgramFolder (true);
    reachBootloaderMode();
    tick (0);

    // The tool was moved away after the probes: the click starts nothing, and says why. (A run
    // started all the same would hang, and closing would ask.)
    putTool (toolFolder.getChildFile ("no-dfu-util-here"));
    setFlash ("hang");
    clickUpdate();
    tick (0);
    EXPECT_EQ (state(), UpdateState::bootloaderReady);
    EXPECT_EQ (status(), connectedLog + bootloaderModeText + toolCannotStartText);
    EXPECT_FALSE (update().isEnabled());
    EXPECT_FALSE (update().getToggleState());
    EXPECT_FALSE (inspector().progressBar().isVisible());
    EXPECT_TRUE (inspector().mayClose());
    EXPECT_TRUE (warnings->isEmpty());

    // Tried again once a second; back in its place, the update goes on in the same start.
    tick (1);
    tick (0);
    EXPECT_TRUE (inspector().toolCannotStart());
    putTheFakeToolBack();
    ASSERT_TRUE (probeTick());
    tick (0);
    EXPECT_EQ (status(), bootloaderLog);
    EXPECT_TRUE (update().isEnabled());

    setFlash ("written");
    clickUpdate();
    ASSERT_TRUE (waitForOutcome (5000));
    EXPECT_EQ (status(), progressLog);
    waitForResult (true);
    EXPECT_EQ (status(), progressLog + completeText);
    EXPECT_EQ (countRuns (false), 1);
    EXPECT_TRUE (warnings->isEmpty());
}
}
