// What keeps the update from going on, and how it goes on by itself once that is gone: the
// firmware image beside the program, a tool that cannot be started, a port that will not open.

#include "support/FirmwareImages.h"
#include "support/PanelOnFakes.h"
#include "support/StatusLogs.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    class HeldUpdate : public PanelOnFakes
    {
    protected:
        ~HeldUpdate() override
        {
            panel = nullptr;
            folder.deleteRecursively();
        }

        /** The panel on a folder of the test's own, with the fake tool and no image yet. */
        void makePanelWithOwnImage()
        {
            makePanel();
        }

        int flashingRuns() const { return countRuns (false); }

        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("update hold " + juce::Uuid().toString());     // one per test process
        juce::File image;

        const juce::String cannotOpenLines = cannotOpenText + cannotOpenRemedyText;

        void SetUp() override
        {
            ASSERT_TRUE (FirmwareImages::good().existsAsFile());
            ASSERT_TRUE (folder.createDirectory());
            useOwnProgramFolder (false);
            image = toolFolder.getChildFile ("ZEM_Drum.dfu");
        }
    };
}

TEST_F (HeldUpdate, ImageMissingThenDamagedThenGoodInTheSameStart)
{
    midi->names = { "ZEM Drum" };
    makePanelWithOwnImage();
    ASSERT_TRUE (waitForProbeAnswer());

    // Missing: the first state holds with its line, and the probes go on uncounted.
    tick (0);
    EXPECT_EQ (status(), waitingText + imageMissingText);

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (probeTick());

    EXPECT_EQ (state(), UpdateState::waitingForConnection);
    EXPECT_TRUE (midi->sent.empty());
    EXPECT_FALSE (update().isEnabled());

    // A download cut short: another line, still no request.
    ASSERT_TRUE (FirmwareImages::writeCut (image));
    ASSERT_TRUE (probeTick());
    EXPECT_EQ (status(), waitingText + imageDamagedText);
    EXPECT_TRUE (midi->sent.empty());

    // The good file: within a second the request goes out, and the update runs to its end.
    ASSERT_TRUE (FirmwareImages::writeGood (image));
    ASSERT_TRUE (probeTick());
    tick (0);
    ASSERT_EQ (midi->sent.size(), 1u);
    EXPECT_EQ (state(), UpdateState::enteringBootloader);

    setProbe ("id-out");
    ASSERT_TRUE (probeTick());
    tick (0, 2);
    EXPECT_EQ (status(), bootloaderLog);

    setFlash ("written");
    clickUpdate();
    ASSERT_TRUE (waitUntil ([this] { tick (0); return state() == UpdateState::finished; }, 5000));
    ASSERT_EQ (flashingRuns(), 1);
    EXPECT_EQ (toolRuns().back().arguments[10], "ZEM_Drum.dfu");   // after "-D": the copy made at the click
}

TEST_F (HeldUpdate, EachFaultOfTheImageHasItsLine)
{
    struct Case { const char* what; std::function<bool (const juce::File&)> make; juce::String line; };

    const Case cases[] = {
        { "missing",             [] (const juce::File&) { return true; },                        imageMissingText },
        { "a folder of the name", [] (const juce::File& f) { return f.createDirectory().wasOk(); }, imageUnreadableText },
        { "empty",               [] (const juce::File& f) { return FirmwareImages::write (f, {}); }, imageDamagedText },
        { "cut short",           FirmwareImages::writeCut,                                      imageDamagedText },
        { "another product's",   FirmwareImages::writeForeign,                                  imageWrongDeviceText },
        { "good",                FirmwareImages::writeGood,                                     {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        panel = nullptr;
        image.deleteRecursively();
        ASSERT_TRUE (c.make (image));

        makePanelWithOwnImage();
        tick (0);
        EXPECT_EQ (status(), waitingText + c.line);
    }
}

TEST_F (HeldUpdate, NearMissIsNamedWithTheRenameAndNeverWritten)
{
    // A good image under names a download or a hidden extension makes, renamed while the
    // program runs: each named, none used.
    const char* names[] = { "ZEM_Drum.dfu.dfu", "ZEM_Drum.dfu.txt", "ZEM_Drum (1).dfu", "ZEM_Drum(1).dfu",
                            "ZEM_Drum - Copy.dfu", "zem_drum.dfu" };
    midi->names = { "ZEM Drum" };
    auto renamed = toolFolder.getChildFile (names[0]);
    ASSERT_TRUE (FirmwareImages::writeGood (renamed));
    makePanelWithOwnImage();
    ASSERT_TRUE (waitForProbeAnswer());

    for (auto* name : names)
    {
        SCOPED_TRACE (name);
        const auto next = toolFolder.getChildFile (name);

        if (next != renamed)
        {
            ASSERT_TRUE (renamed.moveFileTo (next));
            renamed = next;
        }

        ASSERT_TRUE (probeTick());
        tick (0);
        EXPECT_EQ (status(), waitingText + "Rename " + name + " beside the program to ZEM_Drum.dfu.\n");
        EXPECT_TRUE (midi->sent.empty());
        EXPECT_EQ (state(), UpdateState::waitingForConnection);
    }

    // Renamed as asked: within a second the request goes out.
    ASSERT_TRUE (renamed.moveFileTo (image));
    ASSERT_TRUE (probeTick());
    tick (0);
    EXPECT_EQ (midi->sent.size(), 1u);
    EXPECT_EQ (state(), UpdateState::enteringBootloader);
    EXPECT_EQ (countRuns (false), 0);
}

TEST_F (HeldUpdate, WhatADownloadLeavesIsNamedAndOnlyZEM_DrumDfuIsWritten)
{
    midi->names = { "ZEM Drum" };

    // A download still under way, and a name with a blank at its end: the download's line, in
    // the missing file's place, until it is done.
    const auto download = toolFolder.getChildFile ("ZEM_Drum.dfu.crdownload");
    ASSERT_TRUE (download.replaceWithText ("DfuSe half of it"));
    ASSERT_TRUE (FirmwareImages::writeGood (toolFolder.getChildFile ("ZEM_Drum.dfu ")));
    makePanelWithOwnImage();
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0);
    EXPECT_EQ (status(), waitingText + "ZEM_Drum.dfu.crdownload is still downloading: wait until it is done.\n");

    ASSERT_TRUE (download.deleteFile());
    ASSERT_TRUE (probeTick());
    tick (0);
    EXPECT_EQ (status(), waitingText + "Rename \"ZEM_Drum.dfu \" beside the program to ZEM_Drum.dfu.\n");
    EXPECT_TRUE (midi->sent.empty());

    // The image there, and a newer copy of it beside it: named up to the click, which writes
    // ZEM_Drum.dfu.
    ASSERT_TRUE (toolFolder.getChildFile ("ZEM_Drum.dfu ").moveFileTo (image));
    const auto newer = toolFolder.getChildFile ("ZEM_Drum (1).dfu");
    ASSERT_TRUE (FirmwareImages::writeGood (newer));
    ASSERT_TRUE (newer.setLastModificationTime (image.getLastModificationTime() + juce::RelativeTime::minutes (5)));
    const juce::String newerLine = "ZEM_Drum (1).dfu is newer: only ZEM_Drum.dfu is written.\n";

    ASSERT_TRUE (probeTick());
    tick (0, 2);
    ASSERT_EQ (midi->sent.size(), 1u);
    EXPECT_EQ (status(), connectedLog + newerLine);

    setProbe ("id-out;hang");
    ASSERT_TRUE (probeTick());
    tick (0, 2);
    ASSERT_EQ (state(), UpdateState::bootloaderReady);
    EXPECT_EQ (status(), connectedLog + bootloaderModeText + newerLine + clickUpdateText);

    clickUpdate();
    tick (0);
    EXPECT_EQ (status(), progressLog);
    ASSERT_TRUE (waitUntil ([this] { return flashingRuns() == 1; }, 5000));
    EXPECT_FALSE (toolRuns().back().arguments.joinIntoString ("\n").contains ("ZEM_Drum (1)"));
}

TEST_F (HeldUpdate, InBootloaderModeUpdateStaysOffWhileTheImageFails)
{
    // A device whose update was cut off: there in bootloader mode from the start.
    setProbe ("id-out");
    ASSERT_TRUE (FirmwareImages::writeCut (image));
    makePanelWithOwnImage();
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0, 2);

    EXPECT_EQ (state(), UpdateState::bootloaderReady);
    EXPECT_EQ (status(), waitingText + bootloaderModeText + imageDamagedText);   // no click asked for
    EXPECT_FALSE (update().isEnabled());

    ASSERT_TRUE (FirmwareImages::writeGood (image));
    tick (1);
    EXPECT_EQ (status(), waitingText + bootloaderText);
    EXPECT_TRUE (update().isEnabled());
    EXPECT_FALSE (inspector().probeAnswerPending()); // bootloader mode seen: no more probes
    EXPECT_EQ (countRuns (true), 1);
}

TEST_F (HeldUpdate, ClickWhoseLastCheckFailsLeavesTheUpdateWhereItWas)
{
    ASSERT_TRUE (FirmwareImages::writeGood (image));
    midi->names = { "ZEM Drum" };
    makePanelWithOwnImage();
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0);
    setProbe ("id-out");
    ASSERT_TRUE (probeTick());
    tick (0, 2);
    ASSERT_TRUE (update().isEnabled());

    // Damaged between the last check and the click: nothing is handed to the tool.
    ASSERT_TRUE (FirmwareImages::writeForeign (image));
    clickUpdate();
    tick (0);
    EXPECT_FALSE (inspector().flashingRunStarted());
    EXPECT_EQ (state(), UpdateState::bootloaderReady);
    EXPECT_EQ (status(), connectedLog + bootloaderModeText + imageWrongDeviceText);
    EXPECT_FALSE (update().isEnabled());
    EXPECT_FALSE (update().getToggleState());
    EXPECT_FALSE (inspector().progressBar().isVisible());
    EXPECT_TRUE (warnings->isEmpty());

    // The right file put there: written in the same start.
    ASSERT_TRUE (FirmwareImages::writeGood (image));
    tick (1);
    EXPECT_TRUE (update().isEnabled());
    setFlash ("written");
    clickUpdate();
    ASSERT_TRUE (waitUntil ([this] { tick (0); return state() == UpdateState::finished; }, 5000));
    EXPECT_EQ (flashingRuns(), 1);
}

TEST_F (HeldUpdate, ToolThatCannotStartHoldsTheRequestUncounted)
{
    ASSERT_TRUE (FirmwareImages::writeGood (image));
    const auto tool = FirmwareImages::good().getSiblingFile ("dfu-util");

    // Not there, not executable, not a program: each is named at the next probe, none counts.
    const auto notExecutable = folder.getChildFile ("dfu-util-not-executable");
    ASSERT_TRUE (tool.copyFileTo (notExecutable));
    ASSERT_TRUE (notExecutable.setExecutePermission (false));
    const auto notAProgram = folder.getChildFile ("dfu-util-text");
    ASSERT_TRUE (notAProgram.replaceWithText ("not a program\n"));
    ASSERT_TRUE (notAProgram.setExecutePermission (true));

    makePanelWithOwnImage();
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0);

    for (auto& bad : { folder.getChildFile ("no-dfu-util"), notExecutable, notAProgram })
    {
        SCOPED_TRACE (bad.getFileName());
        putTool (bad);
        tick (1);
        tick (0);
        EXPECT_TRUE (inspector().toolCannotStart());
        EXPECT_FALSE (inspector().probeAnswerPending());
        EXPECT_EQ (status(), waitingText + toolCannotStartText);
    }

    // The device's port shows up meanwhile: no request while the tool fails.
    midi->names = { "ZEM Drum" };
    tick (0, 3);
    tick (1);
    tick (0);
    EXPECT_TRUE (midi->sent.empty());
    EXPECT_EQ (state(), UpdateState::waitingForConnection);
    EXPECT_EQ (status(), waitingText + toolCannotStartText);

    // The tool back in its place: the next probe runs, and the request follows its answer.
    putTheFakeToolBack();
    ASSERT_TRUE (probeTick());
    tick (0);
    EXPECT_EQ (midi->sent.size(), 1u);
    tick (0);
    EXPECT_EQ (status(), connectedLog);

    // Gone again after the request: failed starts do not count toward the limit.
    putTool (folder.getChildFile ("no-dfu-util"));

    for (int i = 0; i < FirmwareUpdate::probeLimit + 5; ++i)
    {
        tick (1);
        tick (0);
    }

    EXPECT_EQ (inspector().probeCount(), 0);
    EXPECT_EQ (state(), UpdateState::enteringBootloader);
    EXPECT_EQ (status(), connectedLog + toolCannotStartText);
}

TEST_F (HeldUpdate, SeveralFaultsInOrderToolImagePortCannotOpen)
{
    midi->names = { "Synth" };
    setProbe ("err:dfu-util: Cannot open DFU device 7f31:0049 found on devnum 7 (LIBUSB_ERROR_ACCESS)\\n;exit:74");
    makePanelWithOwnImage();
    ASSERT_TRUE (waitForProbeAnswer());

    midi->names = { "Synth", "ZEM Drum" };
    midi->refusedNames = { "ZEM Drum" };
    putTool (folder.getChildFile ("no-dfu-util"));
    tick (1);
    tick (0);

    EXPECT_EQ (status(), waitingText + toolCannotStartText + imageMissingText + portBusyText + cannotOpenLines);
    EXPECT_TRUE (midi->sent.empty());
}

TEST_F (HeldUpdate, VerdictRoadsOfTheRealToolThroughThePanel)
{
    // What dfu-util 0.11 printed against the emulated device, replayed by the stand-in tool.
    struct Case { const char* recording; juce::String ending; };

    const Case cases[] = {
        { "success",             completeText },
        { "reset-not-found",     completeText },
        { "reset-no-device",     completeText },
        { "manifest-wait-reset", completeText },
        { "manifest-error",      failedLineText + causeRefusedText + restartText },
        { "refused-errwrite",    failedLineText + causeRefusedText + restartText },
        { "refused-stall",       failedLineText + causeRefusedText + restartText },
        { "unplug-download",     failedLineText + causeDisconnectedText + restartText },
        { "vm-unplug-download-io", failedLineText + causeDisconnectedText + restartText },
        { "no-device",           failedText },
    };

    const juce::File recordings (ZEM_DFU_OUTPUTS_DIR);
    ASSERT_TRUE (FirmwareImages::writeGood (image));

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.recording);
        const auto output = recordings.getChildFile (juce::String (c.recording) + ".txt").loadFileAsString();
        const auto exitCode = recordings.getChildFile (juce::String (c.recording) + ".exit").loadFileAsString().trim();
        ASSERT_TRUE (output.isNotEmpty() && ! output.contains (";") && ! output.contains ("\\"));

        panel = nullptr;
        PanelOnFakes::reachBootloaderMode ({ "ZEM Drum" }, "id-out");
        setFlash ("out:" + output + ";exit:" + exitCode);
        clickUpdate();
        ASSERT_TRUE (waitUntil ([this] { tick (0); return state() == UpdateState::finished; }, 10000));
        EXPECT_TRUE (waitForStatusChangeFrom (progressLog, 14000));
        EXPECT_EQ (status(), progressLog + c.ending);
    }
}
}
