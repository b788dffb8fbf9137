// The update on its own, without a window, a tool or MIDI: driven by a list of worlds and
// events, it is checked on its view and on the commands it gave. The status's wording is the
// status text's own test (StatusTextTests.cpp); the panel's tests drive the same class through
// the real panel.

#include "update/FirmwareUpdate.h"

#include <gtest/gtest.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    /** Every command the update gives, in order, with canned answers for the five that answer. */
    struct CommandLog : public FirmwareUpdate::Commands
    {
        void reopenPort() override                      { given.add ("reopen"); }
        void sendBootloaderRequest() override           { given.add ("request"); }
        void warnOfWrongPaths() override                { given.add ("wrong paths"); }
        FirmwareImageFault checkImage() override        { return image; }
        FirmwareNeighbours findImageNeighbours() override { return neighbours; }
        bool prepareScratchFolder() override            { return scratchFolder; }
        bool startProbe() override                      { given.add ("probe"); return toolStarts; }
        void endProbe() override                        { given.add ("end probe"); }
        ImageCopy copyImageForWrite() override          { given.add ("copy"); return { image, image == FirmwareImageFault::none && copies }; }
        WriteStart startWrite() override                { given.add ("write"); return toolStarts ? writeStart : WriteStart::toolCannotStart; }
        void stopWrite() override                       { given.add ("stop"); }
        void forgetWrite() override                     { given.add ("forget write"); }
        bool startSessionHold() override                { given.add ("hold"); return holdAnswers; }
        void endSessionHold() override                  { given.add ("release"); }
        void showResultAfter (int milliseconds) override { given.add ("result in " + juce::String (milliseconds)); }
        void quitAfter (int milliseconds) override      { given.add ("quit in " + juce::String (milliseconds)); }

        /** What was given since the last call. */
        juce::StringArray take()                        { return std::exchange (given, {}); }

        // The canned answers.
        FirmwareImageFault image = FirmwareImageFault::none;
        FirmwareNeighbours neighbours;
        bool scratchFolder = true;
        bool toolStarts = true;
        bool copies = true;
        bool holdAnswers = true;
        WriteStart writeStart = WriteStart::started;

        juce::StringArray given;
    };

    //==============================================================================
    // The worlds the tests hand in.

    /** The device's port listed and open; no probe, no write. */
    World portOpen()
    {
        World world;
        world.portListed = world.portOpen = true;
        return world;
    }

    /** No port listed. */
    World noPort()                                      { return {}; }

    /** ... with a probe running that has no answer yet. */
    World probing (World world)
    {
        world.probe = {};
        world.probe.ended = false;
        return world;
    }

    /** ... with the running probe's answer, the probe still there. */
    World answered (World world, ProbeVerdict verdict)
    {
        world.probe = {};
        world.probe.answered = true;
        world.probe.verdict = verdict;
        world.probe.ended = false;
        return world;
    }

    /** ... the probe gone. */
    World probeEnded (World world)
    {
        world.probe.ended = true;
        return world;
    }

    /** ... the write running at this percentage. */
    World writing (World world, int percent)
    {
        world.write = {};
        world.write.running = true;
        world.write.percent = percent;
        return world;
    }

    /** ... the write ended with this verdict. */
    World written (World world, FlashVerdict verdict, int percent = 100)
    {
        world.write = {};
        world.write.percent = percent;
        world.write.verdict = verdict;
        return world;
    }

    using Tick = FirmwareUpdate::Tick;

    class UpdateOnItsOwn : public ::testing::Test
    {
    protected:
        // The events, each with its world; each returns the commands it gave.
        juce::StringArray start (const World& world)    { update.start (world); return log.take(); }
        juce::StringArray step (const World& world)     { update.tick (Tick::step, world); return log.take(); }
        juce::StringArray second (const World& world)   { update.tick (Tick::probe, world); return log.take(); }
        juce::StringArray click (const World& world)    { update.click (world); return log.take(); }
        juce::StringArray resultDue()                   { update.resultDue(); return log.take(); }

        const UpdateView& view() const                  { return update.getView(); }

        /** From the start with the port open, through the request, to a probe that sees the
            device: bootloaderReady, the click possible. */
        void reachBootloaderMode()
        {
            start (portOpen());
            step (probeEnded (answered (portOpen(), ProbeVerdict::nothing)));
            second (portOpen());
            step (answered (probing (portOpen()), ProbeVerdict::device));
            step (probeEnded (portOpen()));
            step (portOpen());
            ASSERT_EQ (update.getState(), UpdateState::bootloaderReady);
            ASSERT_TRUE (update.updateCanStart());
        }

        CommandLog log;
        FirmwareUpdate update { log };
    };
}

TEST_F (UpdateOnItsOwn, TheUsualRoadGivesEachCommandOnce)
{
    EXPECT_EQ (start (portOpen()), (juce::StringArray { "probe" }));
    EXPECT_TRUE (update.needsThePort());

    // The start-up probe's answer first, then the request, in the same tick.
    EXPECT_EQ (step (answered (portOpen(), ProbeVerdict::nothing)), (juce::StringArray { "end probe", "request" }));
    EXPECT_EQ (update.getState(), UpdateState::enteringBootloader);
    EXPECT_FALSE (update.needsThePort());
    EXPECT_EQ (view().state, UpdateState::waitingForConnection);    // the state's view from the next tick

    EXPECT_TRUE (step (probeEnded (portOpen())).isEmpty());
    EXPECT_EQ (view().state, UpdateState::enteringBootloader);
    EXPECT_TRUE (view().requestSent);

    // A probe once a second; the one that sees the device goes on at the next tick.
    EXPECT_EQ (second (portOpen()), (juce::StringArray { "probe" }));
    EXPECT_EQ (step (answered (portOpen(), ProbeVerdict::device)), (juce::StringArray { "end probe" }));
    EXPECT_EQ (update.getState(), UpdateState::enteringBootloader);
    step (answered (portOpen(), ProbeVerdict::device));
    EXPECT_EQ (update.getState(), UpdateState::bootloaderReady);
    EXPECT_FALSE (update.isSelectorEnabled());

    // UPDATE only once the probe that saw the device has gone.
    EXPECT_FALSE (update.updateCanStart());
    EXPECT_TRUE (click (answered (portOpen(), ProbeVerdict::device)).isEmpty());
    step (probeEnded (portOpen()));
    EXPECT_TRUE (update.updateCanStart());
    EXPECT_EQ (view().state, UpdateState::bootloaderReady);
    EXPECT_TRUE (view().clickLine);

    // The click: held against sleep, then the write (its tool is handed the hold); the bar from 0 %.
    EXPECT_EQ (click (portOpen()), (juce::StringArray { "copy", "hold", "write" }));
    EXPECT_EQ (update.getState(), UpdateState::updating);
    EXPECT_TRUE (update.isProgressVisible());
    EXPECT_EQ (update.getProgressPercent(), 0);
    EXPECT_TRUE (update.isUpdateUnderway());
    EXPECT_FALSE (update.updateCanStart());

    step (writing (portOpen(), 42));
    EXPECT_EQ (update.getProgressPercent(), 42);
    EXPECT_EQ (view().state, UpdateState::updating);

    EXPECT_EQ (step (written (portOpen(), { true })), (juce::StringArray { "release" }));
    EXPECT_EQ (update.getState(), UpdateState::updateSucceeded);
    EXPECT_EQ (update.getProgressPercent(), 100);

    EXPECT_EQ (step (written (portOpen(), { true })), (juce::StringArray { "result in 10000" }));
    EXPECT_EQ (update.getState(), UpdateState::finished);
    EXPECT_FALSE (view().resultShown);

    resultDue();
    EXPECT_TRUE (view().resultShown);
    EXPECT_EQ (view().outcome.kind, UpdateOutcome::Kind::success);
    EXPECT_FALSE (update.isUpdateUnderway());

    // One write per start: nothing more, whatever comes.
    EXPECT_TRUE (click (portOpen()).isEmpty());
    EXPECT_TRUE (second (portOpen()).isEmpty());
}

TEST_F (UpdateOnItsOwn, TheProbesLimitCountsAnswersButNotSeveralDrums)
{
    start (portOpen());
    step (answered (portOpen(), ProbeVerdict::nothing));

    for (int i = 0; i < FirmwareUpdate::probeLimit - 1; ++i)
    {
        EXPECT_EQ (second (probeEnded (portOpen())), (juce::StringArray { "probe" }));
        step (answered (portOpen(), i % 2 == 0 ? ProbeVerdict::nothing : ProbeVerdict::severalDrums));
    }

    // Half of them were several drums: no misses, so the limit is far.
    EXPECT_EQ (update.getProbeCount(), FirmwareUpdate::probeLimit / 2);
    EXPECT_EQ (update.getState(), UpdateState::enteringBootloader);

    while (update.getState() == UpdateState::enteringBootloader)
    {
        second (probeEnded (portOpen()));
        step (answered (portOpen(), ProbeVerdict::cannotOpen));
    }

    EXPECT_EQ (update.getState(), UpdateState::updateFailed);
    EXPECT_EQ (update.getProbeCount(), FirmwareUpdate::probeLimit);
    EXPECT_EQ (step (portOpen()), (juce::StringArray { "result in 5000" }));
    resultDue();
    EXPECT_EQ (view().outcome.kind, UpdateOutcome::Kind::noBootloaderCannotBeOpened);
    EXPECT_TRUE (view().findings.cannotBeOpened);
}

TEST_F (UpdateOnItsOwn, WhatBlocksTheUpdateBlocksTheRequestAndTheClick)
{
    struct Case { const char* what; void (*fault) (CommandLog&, World&); bool UpdateBlockers::* blocker; };

    const Case cases[] = {
        { "the tool",          [] (CommandLog& c, World&)  { c.toolStarts = false; },    &UpdateBlockers::toolCannotStart },
        { "no scratch folder", [] (CommandLog& c, World&)  { c.scratchFolder = false; }, &UpdateBlockers::noScratchFolder },
        { "a busy port",       [] (CommandLog&, World& w)  { w.portOpen = false; },      &UpdateBlockers::portBusy },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CommandLog commands;
        World world = portOpen();
        c.fault (commands, world);
        FirmwareUpdate update { commands };
        update.start (world);

        for (int i = 0; i < 3; ++i)
        {
            update.tick (Tick::probe, probeEnded (answered (world, ProbeVerdict::nothing)));
            update.tick (Tick::step, probeEnded (answered (world, ProbeVerdict::nothing)));
        }

        EXPECT_FALSE (commands.given.contains ("request"));
        EXPECT_EQ (update.getState(), UpdateState::waitingForConnection);
        EXPECT_TRUE (update.getView().blockers.*c.blocker);
        EXPECT_FALSE (update.getView().blockers.isClear());
        EXPECT_EQ (update.getProbeCount(), 0);
    }

    // A damaged image: the request waits, and the port is reopened each second meanwhile only
    // when it is busy.
    log.image = FirmwareImageFault::crcMismatch;
    start (portOpen());

    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE (step (probeEnded (answered (portOpen(), ProbeVerdict::nothing))).contains ("request"));

    EXPECT_EQ (view().blockers.image, FirmwareImageFault::crcMismatch);
    EXPECT_TRUE (view().blockers.imageNearMiss.isEmpty());     // asked only of a missing image

    World busy = probeEnded (portOpen());
    busy.portOpen = false;
    EXPECT_TRUE (second (busy).contains ("reopen"));

    // Missing, with a file beside it that is plainly it: that file's name, each second.
    log.image = FirmwareImageFault::missing;
    log.neighbours = { "ZEM_Drum.dfu.txt", "ZEM_Drum (1).dfu", "ZEM_Drum.dfu.part" };
    second (probeEnded (portOpen()));
    EXPECT_EQ (view().blockers.imageNearMiss, "ZEM_Drum.dfu.txt");
    EXPECT_EQ (view().blockers.imageDownloading, "ZEM_Drum.dfu.part");
    EXPECT_TRUE (view().blockers.imageNewerCopy.isEmpty());

    // Fixed: the request goes at the next tick; a newer copy or a download beside the image
    // is named, and holds nothing up.
    log.image = FirmwareImageFault::none;
    second (probeEnded (portOpen()));
    EXPECT_TRUE (view().blockers.imageNearMiss.isEmpty());
    EXPECT_EQ (view().blockers.imageNewerCopy, "ZEM_Drum (1).dfu");
    EXPECT_TRUE (step (probeEnded (answered (portOpen(), ProbeVerdict::nothing))).contains ("request"));
}

TEST_F (UpdateOnItsOwn, TheClickNeedsThePortOrTheDeviceSeen)
{
    // No port and nothing seen: the click does nothing, not even a warning.
    start (noPort());
    step (probeEnded (answered (noPort(), ProbeVerdict::nothing)));
    EXPECT_TRUE (click (probeEnded (noPort())).isEmpty());

    // With the port open but the device not seen yet: the warning.
    EXPECT_EQ (click (probeEnded (portOpen())), (juce::StringArray { "wrong paths" }));

    // A device already in bootloader mode, no port: no request, and UPDATE writes it.
    CommandLog commands;
    FirmwareUpdate seen { commands };
    seen.start (noPort());
    seen.tick (Tick::step, answered (noPort(), ProbeVerdict::device));
    seen.tick (Tick::step, probeEnded (noPort()));
    EXPECT_EQ (seen.getState(), UpdateState::bootloaderReady);
    EXPECT_FALSE (commands.given.contains ("request"));
    commands.take();
    World unknown = probeEnded (noPort());
    unknown.toolAndImageKnown = false;
    seen.click (unknown);
    EXPECT_EQ (commands.take(), (juce::StringArray { "wrong paths" }));
    seen.click (probeEnded (noPort()));
    EXPECT_EQ (commands.take(), (juce::StringArray { "copy", "hold", "write" }));
}

TEST_F (UpdateOnItsOwn, SeveralDrumsAtTheWriteUseNothingUp)
{
    reachBootloaderMode();
    click (portOpen());
    step (writing (portOpen(), -1));
    ASSERT_EQ (update.getState(), UpdateState::updating);

    // The tool refused before it opened either: back to waiting for one drum.
    EXPECT_EQ (step (written (portOpen(), { false, FlashVerdict::Cause::severalDrums }, -1)),
               (juce::StringArray { "release", "forget write" }));
    EXPECT_EQ (update.getState(), UpdateState::enteringBootloader);
    EXPECT_FALSE (update.writeStarted());
    EXPECT_FALSE (update.isProgressVisible());
    step (portOpen());
    EXPECT_EQ (view().state, UpdateState::enteringBootloader);
    EXPECT_TRUE (view().findings.severalDrums);
    EXPECT_FALSE (update.updateCanStart());

    // One drum left: found again, and the next click writes it; no second request.
    EXPECT_EQ (second (portOpen()), (juce::StringArray { "probe" }));
    step (answered (portOpen(), ProbeVerdict::device));
    step (probeEnded (portOpen()));
    step (portOpen());
    ASSERT_TRUE (update.updateCanStart());
    EXPECT_EQ (click (portOpen()), (juce::StringArray { "copy", "hold", "write" }));
}

TEST_F (UpdateOnItsOwn, AQuitRequestWaitsForTheWriteAndItsOutcome)
{
    EXPECT_TRUE (update.quitRequested (portOpen()));         // nothing written: at once

    reachBootloaderMode();
    click (portOpen());
    step (writing (portOpen(), 10));
    log.take();

    EXPECT_FALSE (update.quitRequested (writing (portOpen(), 10)));
    EXPECT_TRUE (view().closingAfterWrite);

    step (written (portOpen(), { false, FlashVerdict::Cause::disconnected }, 30));
    EXPECT_EQ (update.getProgressPercent(), 30);
    EXPECT_FALSE (step (written (portOpen(), { false, FlashVerdict::Cause::disconnected }, 30)).joinIntoString (",").contains ("quit"));

    EXPECT_EQ (resultDue(), (juce::StringArray { "quit in 3000" }));
    EXPECT_EQ (view().outcome.kind, UpdateOutcome::Kind::failure);
    EXPECT_EQ (view().outcome.cause, FlashVerdict::Cause::disconnected);
    EXPECT_TRUE (view().closingAfterWrite);
}

TEST_F (UpdateOnItsOwn, TheUsersStopBecomesTheStopCommandDuringAWriteOnly)
{
    update.stopRequested();
    EXPECT_TRUE (log.take().isEmpty());

    reachBootloaderMode();
    click (portOpen());
    step (writing (portOpen(), 50));
    log.take();

    EXPECT_FALSE (update.wasStopped());
    update.stopRequested();
    EXPECT_EQ (log.take(), (juce::StringArray { "stop" }));
    EXPECT_TRUE (update.wasStopped());

    // Ended: the outcome as the tool's run says.
    step (written (portOpen(), { false }, 50));
    EXPECT_EQ (update.getState(), UpdateState::updateFailed);
    update.stopRequested();
    EXPECT_TRUE (log.take().isEmpty());
}

TEST_F (UpdateOnItsOwn, AWriteThatCannotStartStaysReadyAndIsTriedAgain)
{
    reachBootloaderMode();
    log.take();
    log.toolStarts = false;
    EXPECT_EQ (click (portOpen()), (juce::StringArray { "copy", "hold", "write", "release" }));
    EXPECT_FALSE (update.writeStarted());
    EXPECT_FALSE (update.isProgressVisible());
    step (portOpen());
    EXPECT_EQ (update.getState(), UpdateState::bootloaderReady);
    EXPECT_TRUE (view().blockers.toolCannotStart);
    EXPECT_FALSE (view().clickLine);

    // The probes try the tool again; once it starts, UPDATE comes back.
    log.toolStarts = true;
    EXPECT_EQ (second (portOpen()), (juce::StringArray { "probe" }));
    step (answered (portOpen(), ProbeVerdict::device));
    step (probeEnded (portOpen()));
    EXPECT_TRUE (update.updateCanStart());

    // A start the system's loader ended before it ran (Windows) is no start either.
    click (portOpen());
    World refused = portOpen();
    refused.write.couldNotRun = true;
    EXPECT_EQ (step (refused), (juce::StringArray { "release", "release" }));
    EXPECT_EQ (update.getState(), UpdateState::bootloaderReady);
    EXPECT_FALSE (update.writeStarted());
    EXPECT_TRUE (view().blockers.toolCannotStart);
}

TEST_F (UpdateOnItsOwn, AnEarlierCopysWriteHoldsEverythingOffUntilItHasEnded)
{
    // Started while the tool of an earlier copy's write still runs: its view alone, and no
    // probe, no request, no click, whatever comes, until that write has ended.
    World earlier = portOpen();
    earlier.earlierWriteRuns = true;
    EXPECT_TRUE (start (earlier).isEmpty());
    EXPECT_TRUE (view().earlierWriteRuns);

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (step (earlier).isEmpty());
        EXPECT_TRUE (second (earlier).isEmpty());
        EXPECT_TRUE (click (earlier).isEmpty());
    }

    EXPECT_TRUE (view().earlierWriteRuns);
    EXPECT_FALSE (update.updateCanStart());
    EXPECT_TRUE (update.quitRequested (earlier));

    // Ended: the next probe tick begins the update as at any start, the first probe first.
    EXPECT_TRUE (step (portOpen()).isEmpty());
    EXPECT_EQ (second (portOpen()), (juce::StringArray { "probe" }));
    EXPECT_FALSE (view().earlierWriteRuns);
    EXPECT_EQ (view().state, UpdateState::waitingForConnection);
    EXPECT_EQ (step (answered (portOpen(), ProbeVerdict::nothing)), (juce::StringArray { "end probe", "request" }));
    EXPECT_EQ (update.getState(), UpdateState::enteringBootloader);
}

namespace
{
    /** A click that finds nothing blocking it but still cannot write. */
    struct ClickCase
    {
        const char* what;
        std::function<void (CommandLog&)> arrange;
        juce::StringArray given;        // at the click
        bool clickAgain;                // UPDATE stays on for another try
        WriteFault fault;
    };

    const ClickCase clickCases[] {
        { "the bytes read at the click are damaged", [] (CommandLog& c) { c.image = FirmwareImageFault::crcMismatch; },
          { "copy" }, false, WriteFault::none },
        { "the copy cannot be made", [] (CommandLog& c) { c.copies = false; },
          { "copy" }, true, WriteFault::noImageCopy },
        { "no mark can be taken", [] (CommandLog& c) { c.writeStart = FirmwareUpdate::Commands::WriteStart::noMark; },
          { "copy", "hold", "write", "release" }, true, WriteFault::noMark },
    };

    class AClickThatCannotWrite : public UpdateOnItsOwn,
                                  public ::testing::WithParamInterface<ClickCase>
    {
    };
}

TEST_P (AClickThatCannotWrite, SaysWhyAndWritesNothing)
{
    const auto& c = GetParam();
    reachBootloaderMode();
    log.take();
    c.arrange (log);

    EXPECT_EQ (click (portOpen()), c.given);
    step (portOpen());
    EXPECT_FALSE (update.writeStarted());
    EXPECT_EQ (update.getState(), UpdateState::bootloaderReady);
    EXPECT_EQ (update.updateCanStart(), c.clickAgain);
    EXPECT_EQ (view().clickLine, c.clickAgain);
    EXPECT_EQ (view().writeFault, c.fault);

    // Put right, the next click writes (after the recheck a damaged file needs).
    log.image = FirmwareImageFault::none;
    log.copies = true;
    log.writeStart = FirmwareUpdate::Commands::WriteStart::started;
    second (portOpen());
    step (portOpen());
    EXPECT_EQ (click (portOpen()), (juce::StringArray { "copy", "hold", "write" }));
    EXPECT_EQ (update.getState(), UpdateState::updating);
    step (writing (portOpen(), 0));
    EXPECT_EQ (view().writeFault, WriteFault::none);
}

INSTANTIATE_TEST_SUITE_P (UpdateOnItsOwn, AClickThatCannotWrite, ::testing::ValuesIn (clickCases),
                          [] (const auto& info) { return juce::String (info.param.what).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ").toStdString(); });

TEST_F (UpdateOnItsOwn, AMarkHeldByAnotherCopyAtTheClickWaitsForItsEnd)
{
    reachBootloaderMode();
    log.take();
    log.writeStart = FirmwareUpdate::Commands::WriteStart::markHeld;
    EXPECT_EQ (click (portOpen()), (juce::StringArray { "copy", "hold", "write", "release" }));
    EXPECT_FALSE (update.writeStarted());

    // That copy's write runs: the earlier write's view, and nothing given.
    World earlier = portOpen();
    earlier.earlierWriteRuns = true;
    EXPECT_TRUE (step (earlier).isEmpty());
    EXPECT_TRUE (second (earlier).isEmpty());
    EXPECT_TRUE (view().earlierWriteRuns);
    EXPECT_FALSE (update.updateCanStart());
    EXPECT_TRUE (click (earlier).isEmpty());

    // Ended: back at the click, and the click writes.
    log.writeStart = FirmwareUpdate::Commands::WriteStart::started;
    second (portOpen());
    step (portOpen());
    EXPECT_FALSE (view().earlierWriteRuns);
    EXPECT_EQ (update.getState(), UpdateState::bootloaderReady);
    EXPECT_TRUE (update.updateCanStart());
    EXPECT_EQ (click (portOpen()), (juce::StringArray { "copy", "hold", "write" }));
}

TEST_F (UpdateOnItsOwn, TheWriteWaitsForTheSessionHoldsAnswer)
{
    reachBootloaderMode();
    log.take();
    log.holdAnswers = false;
    EXPECT_EQ (click (portOpen()), (juce::StringArray { "copy", "hold" }));
    EXPECT_TRUE (update.isAwaitingHold());
    EXPECT_FALSE (update.writeStarted());

    // Meanwhile the wait shows, UPDATE is off, and nothing is checked or given again: a file
    // changed now does not change what was copied.
    log.image = FirmwareImageFault::crcMismatch;

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (step (portOpen()).isEmpty());
        EXPECT_TRUE (second (portOpen()).isEmpty());
        EXPECT_TRUE (click (portOpen()).isEmpty());
        EXPECT_TRUE (view().awaitingHold);
        EXPECT_FALSE (update.updateCanStart());
    }

    // Answered (or waited out): the write of the copy starts.
    World settled = portOpen();
    settled.sessionHoldSettled = true;
    EXPECT_EQ (step (settled), (juce::StringArray { "write" }));
    EXPECT_FALSE (update.isAwaitingHold());
    EXPECT_EQ (update.getState(), UpdateState::updating);
    step (writing (settled, 10));
    EXPECT_FALSE (view().awaitingHold);
}
}
