// The update on its own, without a window, a tool or MIDI: what it asks of the world for each
// event, and what it shows. The panel's own tests drive the same class through the real panel.

#include "update/FirmwareUpdate.h"
#include "update/StatusText.h"
#include "update/StatusTexts.h"

#include <gtest/gtest.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    /** The world as a test sets it, and a log of what the update asked of it. */
    struct FakeOutside : public FirmwareUpdate::Outside
    {
        // Each query answers from the fields below as the test set them. Each request appends a
        // short word to asked, so a test can compare the exact order of requests.
        bool portSelected() const override                  { return selected; }
        bool portOpen() const override                      { return open; }
        void reopenPort() override                          { asked.add ("reopen"); }
        void sendRequest() override                         { asked.add ("request"); }
        // Always true, so every case here runs with the tool and the image known.
        bool toolAndImageKnown() const override             { return true; }
        void warnWrongPaths() override                      { asked.add ("wrong paths"); }
        FirmwareImageFault checkImage() override            { return image; }
        bool prepareScratchFolder() override                { return scratch; }

        // A tool that does not start leaves no probe running, so probeHasEnded is true at once.
        bool startProbe() override
        {
            asked.add ("probe");
            probeRunning = toolStarts;
            // Any earlier answer is wiped here, so a test must set the answer after the call that
            // starts the probe. An answer set before it would be lost.
            answer.reset();
            return toolStarts;
        }

        std::optional<ProbeAnswer> probeAnswer() override   { return answer; }
        void endProbe() override                            { asked.add ("end probe"); probeRunning = false; }
        bool probeHasEnded() const override                 { return ! probeRunning; }

        // Each write starts from an empty WriteRun, so the percent and verdict of an earlier write
        // never carry over. Whether it runs follows toolStarts, the same switch the probe uses.
        bool startWrite() override
        {
            asked.add ("write");
            write = {};
            write.running = toolStarts;
            return toolStarts;
        }

        WriteRun writeRun() const override                  { return write; }
        void forgetWrite() override                         { asked.add ("forget write"); write = {}; }
        // Logged as hold or release, so a test can see when the session is kept awake and when it
        // is let go.
        void holdSession (bool hold) override               { asked.add (hold ? "hold" : "release"); held = hold; }
        void scheduleResult (int milliseconds) override     { asked.add ("result in " + juce::String (milliseconds)); }
        void allowQuit (int milliseconds) override          { asked.add ("quit in " + juce::String (milliseconds)); }

        /** What was asked since the last call. */
        juce::StringArray takeAsked()                       { return std::exchange (asked, {}); }

        void answerProbe (ProbeVerdict verdict)             { answer = ProbeAnswer { false, verdict }; }

        // Ends the running write with a verdict; the cause defaults to unknown, as in a plain
        // success.
        void endWrite (bool succeeded, FlashVerdict::Cause cause = FlashVerdict::Cause::unknown)
        {
            write.running = false;
            write.verdict = { succeeded, cause };
        }

        // Defaults: no port selected or open, a scratch folder and a tool that start, an image
        // without fault, no probe answer and an empty write.
        bool selected = false, open = false, scratch = true, toolStarts = true, probeRunning = false, held = false;
        FirmwareImageFault image = FirmwareImageFault::none;
        std::optional<ProbeAnswer> answer;
        WriteRun write;
        juce::StringArray asked;
    };

    using Tick = FirmwareUpdate::Tick;

    class UpdateOnItsOwn : public ::testing::Test
    {
    protected:
        // The whole status text, built from the view the update shows now.
        juce::String status() const     { return statusTextFor (update.shownView()); }

        /** The device's port listed and open, the start-up probe answered with nothing. */
        void startWithThePort()
        {
            // The port is listed and open before start(), and the answer is set after it, because
            // the probe that start() begins clears any earlier answer.
            world.selected = world.open = true;
            update.start();
            world.answerProbe (ProbeVerdict::nothing);
        }

        /** ...then the request, and a probe that sees the device: bootloaderReady. */
        void reachBootloaderMode()
        {
            startWithThePort();
            // The first step takes the start-up answer and sends the request. The probe tick
            // begins a new probe, whose device answer is taken at the next step. The state reaches
            // bootloaderReady only one step later.
            update.tick (Tick::step);
            update.tick (Tick::probe);
            world.answerProbe (ProbeVerdict::device);
            update.tick (Tick::step);
            update.tick (Tick::step);
            ASSERT_EQ (update.getState(), UpdateState::bootloaderReady);
            // Clears the log, so a test's expectations begin at bootloaderReady.
            world.takeAsked();
        }

        // world is declared before update, so it is built before update is constructed from it and
        // destroyed after it.
        FakeOutside world;
        FirmwareUpdate update { world };
    };
}

TEST_F (UpdateOnItsOwn, TheUsualRoadAsksForEachStepOnce)
{
    startWithThePort();
    // start() asks only for the probe; the request waits for its answer.
    EXPECT_EQ (world.takeAsked(), (juce::StringArray { "probe" }));
    EXPECT_TRUE (update.followsThePortList());

    // The start-up probe's answer first, then the request, in the same tick.
    update.tick (Tick::step);
    EXPECT_EQ (world.takeAsked(), (juce::StringArray { "end probe", "request" }));
    EXPECT_EQ (update.getState(), UpdateState::enteringBootloader);
    // Once the request is sent, the update stops following the port list.
    EXPECT_FALSE (update.followsThePortList());
    EXPECT_EQ (status(), waitingText);                      // the state's text from the next tick

    update.tick (Tick::step);
    EXPECT_EQ (status(), waitingText + connectedText);

    // A probe once a second; the one that sees the device goes on at the next tick.
    update.tick (Tick::probe);
    EXPECT_EQ (world.takeAsked(), (juce::StringArray { "probe" }));
    world.answerProbe (ProbeVerdict::device);
    update.tick (Tick::step);
    EXPECT_EQ (update.getState(), UpdateState::enteringBootloader);
    update.tick (Tick::step);
    EXPECT_EQ (update.getState(), UpdateState::bootloaderReady);
    // The selector is already off at bootloaderReady, but UPDATE becomes available only one step
    // later.
    EXPECT_FALSE (update.selectorEnabled());
    update.tick (Tick::step);
    EXPECT_TRUE (update.updateCanStart());
    EXPECT_EQ (status(), waitingText + connectedText + bootloaderText);
    world.takeAsked();

    // The click: the write, held against sleep; the bar from 0 %.
    update.click();
    // The write is asked for first, and the hold against sleep comes after it.
    EXPECT_EQ (world.takeAsked(), (juce::StringArray { "write", "hold" }));
    EXPECT_TRUE (update.progressVisible());
    EXPECT_TRUE (update.updateShownAsGoing());
    EXPECT_FALSE (update.updateCanStart());

    // The state reaches updating at the step after the click. The percent the tool reports reaches
    // the bar at a later step: 42 here.
    update.tick (Tick::step);
    EXPECT_EQ (update.getState(), UpdateState::updating);
    world.write.percent = 42;
    update.tick (Tick::step);
    EXPECT_EQ (update.progressPercent(), 42);

    world.endWrite (true);
    update.tick (Tick::step);
    EXPECT_EQ (update.getState(), UpdateState::updateSucceeded);
    // Success shows 100 % whatever the tool last reported, and the hold is released in the same
    // step.
    EXPECT_EQ (update.progressPercent(), 100);
    EXPECT_EQ (world.takeAsked(), (juce::StringArray { "release" }));

    update.tick (Tick::step);
    EXPECT_EQ (update.getState(), UpdateState::finished);
    // After success the result is due 10000 ms later; after a failure it is due 5000 ms later.
    EXPECT_EQ (world.takeAsked(), (juce::StringArray { "result in 10000" }));
    EXPECT_EQ (status(), waitingText + connectedText + bootloaderText + progressText);

    // resultDue stands in for the scheduled result arriving. Only then is the completion line
    // added and the update no longer shown as going.
    update.resultDue();
    EXPECT_EQ (status(), waitingText + connectedText + bootloaderText + progressText + completeText);
    EXPECT_FALSE (update.updateShownAsGoing());

    // One write per start: nothing more, whatever comes.
    update.click();
    update.tick (Tick::probe);
    EXPECT_TRUE (world.takeAsked().isEmpty());
}

TEST_F (UpdateOnItsOwn, TheProbesLimitCountsAnswersButNotSeveralDrums)
{
    startWithThePort();
    update.tick (Tick::step);

    // Even i answers nothing and odd i answers several drums. If probeLimit were 10, i would run
    // from 0 to 8, and the five even answers would count, which is probeLimit / 2. The four
    // several-drums answers add nothing.
    for (int i = 0; i < FirmwareUpdate::probeLimit - 1; ++i)
    {
        update.tick (Tick::probe);
        world.answerProbe (i % 2 == 0 ? ProbeVerdict::nothing : ProbeVerdict::severalDrums);
        update.tick (Tick::step);
    }

    // Half of them were several drums: no misses, so the limit is far.
    EXPECT_EQ (update.getProbeCount(), FirmwareUpdate::probeLimit / 2);
    EXPECT_EQ (update.getState(), UpdateState::enteringBootloader);

    // A cannotOpen answer counts as a miss. The loop ends when the count reaches probeLimit and
    // the update fails.
    while (update.getState() == UpdateState::enteringBootloader)
    {
        update.tick (Tick::probe);
        world.answerProbe (ProbeVerdict::cannotOpen);
        update.tick (Tick::step);
    }

    EXPECT_EQ (update.getState(), UpdateState::updateFailed);
    EXPECT_EQ (update.getProbeCount(), FirmwareUpdate::probeLimit);
    update.tick (Tick::step);
    EXPECT_TRUE (world.takeAsked().contains ("result in 5000"));
    update.resultDue();
    // The shown cause is that of the last miss, followed by its remedy and the restart line.
    EXPECT_EQ (status(), waitingText + connectedText + cannotOpenText + cannotOpenRemedyText + restartText);
}

TEST_F (UpdateOnItsOwn, WhatHoldsTheUpdateHoldsTheRequestAndTheClick)
{
    // Each case breaks one thing in a fresh world and update, which shadow the fixture's own,
    // before start().
    struct Case { const char* what; void (*fault) (FakeOutside&); juce::String line; };

    const Case cases[] = {
        { "the tool",          [] (FakeOutside& w) { w.toolStarts = false; },                  toolCannotStartText },
        { "no scratch folder", [] (FakeOutside& w) { w.scratch = false; },                     noScratchFolderText },
        { "a damaged image",   [] (FakeOutside& w) { w.image = FirmwareImageFault::crcMismatch; }, imageDamagedText },
        { "a busy port",       [] (FakeOutside& w) { w.open = false; },                        portBusyText },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeOutside world;
        world.selected = world.open = true;
        c.fault (world);
        FirmwareUpdate update { world };
        update.start();
        world.answerProbe (ProbeVerdict::nothing);

        // A healthy world sends the request at the first step, so three rounds give any case time
        // to have sent it.
        for (int i = 0; i < 3; ++i)
        {
            update.tick (Tick::probe);
            update.tick (Tick::step);
        }

        EXPECT_FALSE (world.asked.contains ("request"));
        EXPECT_EQ (update.getState(), UpdateState::waitingForConnection);
        EXPECT_EQ (statusTextFor (update.shownView()), waitingText + c.line);
        // While something blocks the update, no probes are counted.
        EXPECT_EQ (update.getProbeCount(), 0);
    }
}

TEST_F (UpdateOnItsOwn, SeveralDrumsAtTheWriteUseNothingUp)
{
    reachBootloaderMode();
    update.tick (Tick::step);
    update.click();
    update.tick (Tick::step);
    ASSERT_EQ (update.getState(), UpdateState::updating);
    world.takeAsked();

    // The tool refused before it opened either: back to waiting for one drum.
    world.endWrite (false, FlashVerdict::Cause::severalDrums);
    update.tick (Tick::step);
    EXPECT_EQ (update.getState(), UpdateState::enteringBootloader);
    // The hold is released before the write is forgotten. Forgetting it turns writeStarted and the
    // progress bar back off.
    EXPECT_EQ (world.takeAsked(), (juce::StringArray { "release", "forget write" }));
    EXPECT_FALSE (update.writeStarted());
    EXPECT_FALSE (update.progressVisible());
    update.tick (Tick::step);
    // The several-drums line shows one step after the verdict is taken, and UPDATE stays off until
    // the drum is seen again.
    EXPECT_EQ (status(), waitingText + connectedText + severalDrumsText);
    EXPECT_FALSE (update.updateCanStart());

    // One drum left: found again, and the next click writes it.
    update.tick (Tick::probe);
    world.answerProbe (ProbeVerdict::device);
    update.tick (Tick::step);
    update.tick (Tick::step);
    update.tick (Tick::step);
    ASSERT_TRUE (update.updateCanStart());
    world.takeAsked();
    update.click();
    EXPECT_EQ (world.takeAsked(), (juce::StringArray { "write", "hold" }));
}

TEST_F (UpdateOnItsOwn, AQuitRequestWaitsForTheWriteAndItsOutcome)
{
    // With nothing written, the quit is allowed at once.
    EXPECT_TRUE (update.quitRequested());                   // nothing written: at once

    reachBootloaderMode();
    update.tick (Tick::step);
    update.click();
    update.tick (Tick::step);
    world.takeAsked();

    EXPECT_FALSE (update.quitRequested());
    // During the write the quit is refused, and the status adds the close-when-written line.
    EXPECT_EQ (status(), waitingText + connectedText + bootloaderModeText + closeWhenWrittenText + progressText);

    world.endWrite (false, FlashVerdict::Cause::disconnected);
    update.tick (Tick::step);
    update.tick (Tick::step);
    // The failed outcome is taken, but no quit is asked for yet.
    EXPECT_FALSE (world.takeAsked().joinIntoString (",").contains ("quit"));

    update.resultDue();
    // Only once the result is due is the quit allowed, 3000 ms later, with the failure line and
    // its cause added.
    EXPECT_EQ (world.takeAsked(), (juce::StringArray { "quit in 3000" }));
    EXPECT_EQ (status(), waitingText + connectedText + bootloaderModeText + closeWhenWrittenText + progressText
                             + failedLineText + causeDisconnectedText + restartText);
}

TEST_F (UpdateOnItsOwn, AWriteThatCannotStartStaysReadyAndIsTriedAgain)
{
    reachBootloaderMode();
    update.tick (Tick::step);
    world.toolStarts = false;
    update.click();
    // A write that does not start is followed by release, with no hold before it and no forget
    // write.
    EXPECT_EQ (world.takeAsked(), (juce::StringArray { "write", "release" }));
    EXPECT_FALSE (update.writeStarted());
    EXPECT_FALSE (update.progressVisible());
    update.tick (Tick::step);
    EXPECT_EQ (update.getState(), UpdateState::bootloaderReady);
    EXPECT_EQ (status(), waitingText + connectedText + bootloaderModeText + toolCannotStartText);

    // The probes try the tool again; once it starts, UPDATE comes back.
    world.toolStarts = true;
    update.tick (Tick::probe);
    EXPECT_EQ (world.takeAsked(), (juce::StringArray { "probe" }));
    world.answerProbe (ProbeVerdict::device);
    update.tick (Tick::step);
    update.tick (Tick::step);
    EXPECT_TRUE (update.updateCanStart());
}
}
