// The flashing run's verdict, and the guards around it: which clicks start a run, the button's
// caption during it, the progress bar, the close question, and UPDATE once the update is over.

#include "support/PanelOnFakes.h"
#include "support/StatusLogs.h"
#include "tool/WriteLock.h"

#include <set>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{

    class FlashingRun : public PanelOnFakes
    {
    protected:
        /** The device's port listed, the request sent, bootloader mode seen: state bootloaderReady. */
        void reachBootloaderMode()
        {
            PanelOnFakes::reachBootloaderMode ({ "ZEM Drum" }, "id-out");
        }

        bool runToTheEnd (int timeoutMilliseconds = 20000)
        {
            return waitUntil ([this] { tick (0); return state() == UpdateState::finished; }, timeoutMilliseconds);
        }
    };
}

TEST_F (FlashingRun, CrashesAndLastWordsAreFailures)
{
    struct Case { const char* flash; bool succeeds; int percentAtTheEnd; juce::String failure; };

    const Case cases[] = {
        // A crash after some progress: no exit code 0 can come from it
        { "out:\\rDownload\\t[=====     ]  20%;sleep:200;crash",                                  false, 20, failedText },
        // The error line comes last, while a child of the tool still holds the output open.
        { "keep-pipe:6000;flood:300000;err:Error during download (LIBUSB_ERROR_PIPE)\\n;exit:0", false, 0,
          failedLineText + causeRefusedText + restartText },
        { "keep-pipe:6000;out:\\rDownload\\t[====] 100%\\nDownload done.\\n;exit:0",              true,  100, {} },
        // No percentage printed before the end: the bar stays at 0 until then, then shows the success.
        { "sleep:100;out:\\nDownload done.\\n;exit:0",                                          true,  100, {} },
        // Nothing says the image was written: the bar stays where the tool left it.
        { "out:\\rDownload\\t[====      ]  40%;sleep:100;exit:0",                                false, 40,
          failedLineText + causeNotWrittenText + restartText },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.flash);
        panel = nullptr;

        // What the last case's tool started still holds the mark of a running write, which
        // keeps a new panel waiting: it goes with it.
        ASSERT_TRUE (waitUntilNoted ("the last case's leftovers gone", [] { return ! WriteLock().isHeldByAWrite(); }, 20000));
        reachBootloaderMode();
        setFlash (c.flash);

        const auto start = juce::Time::getMillisecondCounter();
        clickUpdate();
        ASSERT_TRUE (waitForOutcome (20000));

        // The child holding the pipe is not waited for.
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 5000u);
        EXPECT_EQ (inspector().progressBar().getPercent(), c.percentAtTheEnd);
        EXPECT_TRUE (inspector().progressBar().isVisible());

        EXPECT_EQ (status(), progressLog);
        waitForResult (c.succeeds);
        EXPECT_EQ (status(), c.succeeds ? progressLog + completeText : progressLog + c.failure);
        EXPECT_EQ (panel->writeWentWrong(), ! c.succeeds);     // a quit request now ends with 1 after a failure
    }
}

TEST_F (FlashingRun, EveryRunThatStartsIsFollowedToAVerdict)
{
    // Clicks in every state; whenever a run starts, the steps follow it to its result
    struct Case
    {
        const char* where;
        std::function<void()> reach;
        bool startsARun;
    };

    const Case cases[] = {
        { "waiting, port listed, nothing in bootloader mode yet",
          [this] { midi->names = { "ZEM Drum" }; makePanel(); ASSERT_TRUE (waitForProbeAnswer()); }, false },
        { "waiting, port listed, bootloader mode seen before the tick",
          [this] { midi->names = { "ZEM Drum" }; setProbe ("id-out"); makePanel(); ASSERT_TRUE (waitForProbeAnswer()); }, true },
        { "entering bootloader mode, not seen yet",
          [this] { midi->names = { "ZEM Drum" }; makePanel(); ASSERT_TRUE (waitForProbeAnswer()); tick (0); }, false },
        { "entering bootloader mode, seen by the answer just taken",
          [this] { midi->names = { "ZEM Drum" }; makePanel(); ASSERT_TRUE (waitForProbeAnswer()); tick (0);
                                    setProbe ("id-out"); ASSERT_TRUE (probeTick()); }, true },
        { "bootloader ready",
          [this] { reachBootloaderMode(); }, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        panel = nullptr;
        setProbe ({});
        warnings->clear();
        juce::File (toolLog.getFile()).replaceWithText ({});
        setFlash ("sleep:200;written");
        c.reach();
        ASSERT_FALSE (HasFatalFailure());

        // The run starts within the click, or not at all.
        panel->buttonClicked (&update());
        EXPECT_EQ (inspector().flashingRunStarted(), c.startsARun);

        if (c.startsARun)
        {
            ASSERT_TRUE (runToTheEnd());
            EXPECT_EQ (countRuns (false), 1);
            EXPECT_TRUE (waitForStatusChangeFrom (status(), 12000));
            EXPECT_TRUE (status().endsWith (completeText));
        }

        // A call that cannot start a run here (the button is off; the call reaches the listener
        // directly) shows the program's one box for it; a run that starts shows none.
        EXPECT_EQ (*warnings, c.startsARun ? juce::StringArray() : juce::StringArray ("Warning: Wrong paths"));
    }

    // A run going, and an update that has ended: ToolRuns.OneFlashingRunPerStart.
}

TEST_F (FlashingRun, CaptionIsOrangeForTheWholeRunAndUpdateStaysOffAfterTheEnd)
{
    midi->names = { "ZEM Drum" };
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0);

    // An early click finds UPDATE off: no box, no toggle, no run.
    clickUpdate();
    EXPECT_TRUE (warnings->isEmpty());
    EXPECT_FALSE (update().getToggleState());
    EXPECT_FALSE (inspector().flashingRunStarted());

    setProbe ("id-out");
    ASSERT_TRUE (probeTick());
    tick (0, 2);
    ASSERT_TRUE (update().isEnabled());

    setFlash ("out:\\rDownload\\t[==   ]   8%;sleep:600;exit:74");
    clickUpdate();
    tick (0);
    ASSERT_EQ (state(), UpdateState::updating);

    bool orangeThroughout = true;

    ASSERT_TRUE (waitUntil ([this, &orangeThroughout]
    {
        orangeThroughout = orangeThroughout && update().getToggleState();
        tick (0);
        return state() != UpdateState::updating;
    }, 8000));
    EXPECT_TRUE (orangeThroughout);

    EXPECT_EQ (inspector().progressBar().getPercent(), 8);  // where the tool stopped

    // The failure is scheduled: a pick in the selector does not bring UPDATE back.
    tick (0);
    ASSERT_EQ (state(), UpdateState::finished);
    inspector().deviceSelector().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_FALSE (update().isEnabled());

    EXPECT_TRUE (waitForStatusChangeFrom (progressLog, 8000));
    EXPECT_EQ (status(), progressLog + failedText);
    inspector().deviceSelector().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_FALSE (update().isEnabled());
    EXPECT_FALSE (update().getToggleState());
}

TEST_F (FlashingRun, ProgressBarFollowsTheToolFromTheClick)
{
    reachBootloaderMode();
    EXPECT_FALSE (inspector().progressBar().isVisible());  // not before the click

    setFlash ("out:\\rDownload\\t[      ]   0%;sleep:400;out:\\rDownload\\t[===   ]  42%;sleep:400;"
              "out:\\rDownload\\t[======]  97%;sleep:400;out:\\nDownload done.\\n;exit:0");
    clickUpdate();
    EXPECT_TRUE (inspector().progressBar().isVisible());

    std::set<int> seen;

    ASSERT_TRUE (waitUntil ([this, &seen]
    {
        tick (0);
        seen.insert (inspector().progressBar().getPercent());
        return state() == UpdateState::finished;
    }, 10000));

    EXPECT_EQ (seen, (std::set<int> { 0, 42, 97, 100 }));

    // Inside the frame, along its lower edge, below the longest status text
    const auto bar = inspector().progressBar().getBounds();
    const auto frame = inspector().statusArea();
    EXPECT_TRUE (frame.reduced (1).contains (bar));
    EXPECT_GE (bar.getY(), frame.getBottom() - 20);

    // Clear of every final text: a line that reaches down to the bar's rows ends left of it.
    auto& label = inspector().statusLabel();
    const auto font = label.getFont();
    const auto textLeft = (float) (label.getX() + label.getBorderSize().getLeft());
    const auto textTop = (float) (label.getY() + label.getBorderSize().getTop());

    for (auto& text : { progressLog + completeText, progressLog + failedText, connectedLog + noBootloaderText,
                        connectedLog + cannotOpenText + cannotOpenRemedyText + restartText,
                        progressLog + failedLineText + causeDisconnectedText + restartText,
                        progressLog + failedLineText + causeRefusedText + restartText,
                        progressLogClosing + completeText,
                        connectedLog + bootloaderModeText + closeWhenWrittenText + progressText + failedLineText
                            + causeNotWrittenText + restartText })
    {
        const auto lines = juce::StringArray::fromLines (text);

        for (int i = 0; i < lines.size(); ++i)
        {
            SCOPED_TRACE (lines[i]);
            const auto bottom = textTop + (float) (i + 1) * font.getHeight();
            EXPECT_LE (bottom, (float) frame.getBottom() - 1.0f);

            if (bottom > (float) bar.getY())
                EXPECT_LT (textLeft + font.getStringWidthFloat (lines[i]), (float) bar.getX());
        }
    }
}

TEST_F (FlashingRun, CloseAsksWhileTheFirmwareIsWritten)
{
    reachBootloaderMode();
    EXPECT_TRUE (inspector().mayClose());                  // before the click: no question
    EXPECT_TRUE (warnings->isEmpty());

    setFlash ("out:\\rDownload\\t[=   ]   4%;hang");
    clickUpdate();
    tick (0);
    ASSERT_EQ (state(), UpdateState::updating);
    ASSERT_TRUE (waitUntil ([this] { return countRuns (false) == 1; }, 3000));
    const auto pid = toolRuns().back().pid;

    // The default answer keeps updating.
    *keepUpdatingAnswer = true;
    EXPECT_FALSE (inspector().mayClose());
    ASSERT_EQ (warnings->size(), 1);
    EXPECT_TRUE ((*warnings)[0].startsWith ("Firmware update in progress: "));
    EXPECT_TRUE ((*warnings)[0].endsWith (" [Keep updating] [Stop and risk the drum]"));
    EXPECT_TRUE (processExists (pid));

    // The user's explicit stop ends the write at once, and the window closes.
    EXPECT_FALSE (panel->writeWentWrong());
    bool quitAllowed = false;
    panel->onQuitAllowed = [&quitAllowed] { quitAllowed = true; };
    *keepUpdatingAnswer = false;
    EXPECT_FALSE (inspector().mayClose());
    EXPECT_TRUE (quitAllowed);
    EXPECT_TRUE (processEnds (pid, 2000));
    EXPECT_TRUE (panel->writeWasStopped() && panel->writeWentWrong());     // the program's exit code 1
    panel = nullptr;
}

TEST_F (FlashingRun, QuitRequestDuringTheWriteWaitsForItsOutcome)
{
    reachBootloaderMode();
    bool quitAllowed = false;
    panel->onQuitAllowed = [&quitAllowed] { quitAllowed = true; };
    EXPECT_TRUE (panel->quitRequested());                  // before the click: at once

    setFlash ("out:\\rDownload\\t[=   ]   4%;sleep:600;written");
    clickUpdate();
    tick (0);
    ASSERT_EQ (state(), UpdateState::updating);

    // Refused, with no question; the write goes on and the status says what will happen.
    EXPECT_FALSE (panel->quitRequested());
    EXPECT_TRUE (warnings->isEmpty());
    EXPECT_EQ (status(), progressLogClosing);

    ASSERT_TRUE (waitForOutcome (20000));
    EXPECT_EQ (state(), UpdateState::updateSucceeded);
    EXPECT_FALSE (quitAllowed);
    waitForResult (true);
    EXPECT_EQ (status(), progressLogClosing + completeText);

    // The outcome stays a moment, then the quit may go on.
    EXPECT_FALSE (quitAllowed);
    const auto shown = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (waitUntil ([&quitAllowed] { return quitAllowed; }, 3 * FirmwareUpdate::quitAfterResultMilliseconds));
    std::cout << "quit allowed " << (juce::Time::getMillisecondCounter() - shown) << " ms after the result (due after "
              << FirmwareUpdate::quitAfterResultMilliseconds << " ms)" << std::endl;
    EXPECT_FALSE (panel->writeWentWrong());                 // the program's exit code 0
}

TEST_F (FlashingRun, NoQuestionOnceTheRunHasEnded)
{
    reachBootloaderMode();
    setFlash ("written");
    clickUpdate();
    ASSERT_TRUE (runToTheEnd());

    EXPECT_TRUE (inspector().mayClose());
    EXPECT_TRUE (warnings->isEmpty());
}
}
