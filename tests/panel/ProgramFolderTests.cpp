// The program finds its tool beside itself. These tests copy this test program into another
// folder, put a tool beside the copy, and run one test in the copy.

#include "support/PanelOnFakes.h"
#include "update/StatusTexts.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    bool isChildRun()
    {
        return juce::SystemStats::getEnvironmentVariable ("ZEM_TEST_CHILD_RUN", {}) == "1";
    }

    /** Runs the named test in a copy of this program placed in folder; true if it passed. */
    ::testing::AssertionResult runCopyIn (const juce::File& folder, const juce::String& testName)
    {
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        const auto copy = folder.getChildFile (self.getFileName());

        if (! self.copyFileTo (copy) || ! copy.setExecutePermission (true))
            return ::testing::AssertionFailure() << "cannot copy the test program to " << folder.getFullPathName();

        // The good image the build put beside the test program goes beside the copy too.
        if (! self.getSiblingFile ("ZEM_Drum.dfu").copyFileTo (folder.getChildFile ("ZEM_Drum.dfu")))
            return ::testing::AssertionFailure() << "no ZEM_Drum.dfu beside the test program";

        ::setenv ("ZEM_TEST_CHILD_RUN", "1", 1);
        juce::ChildProcess child;
        const auto started = child.start ((juce::StringArray { copy.getFullPathName(), "--gtest_filter=" + testName }),
                                          juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
        ::unsetenv ("ZEM_TEST_CHILD_RUN");

        if (! started)
            return ::testing::AssertionFailure() << "cannot start " << copy.getFullPathName();

        const auto output = child.readAllProcessOutput();
        child.waitForProcessToFinish (60000);

        if (child.getExitCode() != 0 || ! output.contains ("[  PASSED  ] 1 test"))
            return ::testing::AssertionFailure() << output;

        return ::testing::AssertionSuccess();
    }

    juce::File freshFolder (const juce::String& name)
    {
        auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name + " " + juce::Uuid().toString());
        folder.createDirectory();
        return folder;
    }

    class CopiedProgram : public PanelOnFakes
    {
    protected:
        void SetUp() override
        {
            if (! isChildRun())
                GTEST_SKIP() << "runs inside a copy of the test program";
        }

        juce::File programFolder() const
        {
            return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
        }

        void flashFromBootloaderMode()
        {
            // UPDATE comes on once the probe that saw the device has ended: that is what is clicked.
            ASSERT_TRUE (waitUntil ([this] { tick (0); return update().isEnabled(); }, 8000));
            ASSERT_EQ (state(), UpdateState::bootloaderReady);
            clickUpdate();
            ASSERT_TRUE (waitForOutcome (20000));
        }
    };
}

TEST (ProgramFolder, PathWithSpacesAndAQuote)
{
    const auto folder = freshFolder ("ZEM updater's \"test\" folder");
    const auto ownTool = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("dfu-util");

    ASSERT_TRUE (ownTool.copyFileTo (folder.getChildFile ("dfu-util")));
    folder.getChildFile ("dfu-util").setExecutePermission (true);

    EXPECT_TRUE (runCopyIn (folder, "CopiedProgram.ToolBesideTheProgram"));
    folder.deleteRecursively();
}

TEST (ProgramFolder, RealDfuUtilWithNoDevice)
{
    const juce::File realTool ("/usr/bin/dfu-util");
    ASSERT_TRUE (realTool.existsAsFile()) << "install dfu-util (apt-get install -y dfu-util)";

    const auto folder = freshFolder ("real dfu-util");
    ASSERT_TRUE (realTool.createSymbolicLink (folder.getChildFile ("dfu-util"), false));

    EXPECT_TRUE (runCopyIn (folder, "CopiedProgram.RealToolFindsNothingAndFlashingFails"));
    folder.deleteRecursively();
}

TEST (ProgramFolder, NoToolBesideTheProgram)
{
    // An unpacked release that lost its tool; the stand-in is put there later.
    const auto folder = freshFolder ("no tool beside");
    const auto ownTool = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("dfu-util");

    ::setenv ("ZEM_TEST_FAKE_TOOL", ownTool.getFullPathName().toRawUTF8(), 1);
    EXPECT_TRUE (runCopyIn (folder, "CopiedProgram.MissingToolIsNamedAtOnceAndTriedAgain"));
    ::unsetenv ("ZEM_TEST_FAKE_TOOL");
    folder.deleteRecursively();
}

TEST_F (CopiedProgram, MissingToolIsNamedAtOnceAndTriedAgain)
{
    midi->names = { "ZEM Drum" };
    makePanel();
    tick (0);

    // At the first tick, with no probe to wait for: no request, nothing counted.
    EXPECT_EQ (status(), waitingText + toolCannotStartText);

    for (int i = 0; i < 3; ++i)
    {
        tick (1);
        tick (0);
    }

    EXPECT_TRUE (midi->sent.empty());
    EXPECT_EQ (state(), UpdateState::waitingForConnection);
    EXPECT_EQ (inspector().probeCount(), 0);

    // The tool put there: the next second's probe runs, and the request follows its answer.
    const juce::File fakeTool (juce::SystemStats::getEnvironmentVariable ("ZEM_TEST_FAKE_TOOL", {}));
    ASSERT_TRUE (fakeTool.copyFileTo (programFolder().getChildFile ("dfu-util")));
    ASSERT_TRUE (programFolder().getChildFile ("dfu-util").setExecutePermission (true));
    ASSERT_TRUE (probeTick());
    tick (0);
    EXPECT_EQ (midi->sent.size(), 1u);
    tick (0);
    EXPECT_EQ (status(), waitingText + connectedText);
}

TEST_F (CopiedProgram, ToolBesideTheProgram)
{
    setProbe ("id-out");
    setFlash ("written");
    makePanel();

    const auto tool = programFolder().getChildFile ("dfu-util").getFullPathName();
    ASSERT_TRUE (tool.contains (" ") && tool.contains ("\"") && tool.contains ("'"));

    flashFromBootloaderMode();

    // Each path reached the tool as one argument, exactly.
    auto runs = toolRuns();
    ASSERT_EQ (runs.size(), 2u);
    EXPECT_EQ (runs[0].arguments[0], tool);
    EXPECT_EQ (runs[1].arguments, (juce::StringArray { tool, "-d", "7f31:0049,7f31:0049", "-c", "1", "-i", "0", "-a", "0", "-D", "ZEM_Drum.dfu", "-R", "-v" }));
}

TEST_F (CopiedProgram, RealToolFindsNothingAndFlashingFails)
{
    const auto startFolder = juce::File::getCurrentWorkingDirectory();

    midi->names = { "ZEM Drum" };
    makePanel();
    const auto scratch = inspector().toolWorkingFolder();

    ASSERT_TRUE (waitForProbeAnswer());
    tick (0);

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (probeTick());

    EXPECT_FALSE (inspector().bootloaderDetected());
    EXPECT_EQ (state(), UpdateState::enteringBootloader);

    // With no device, no run leaves a file: not here, not beside the program (the copy, its tool
    // and its image), not in the scratch folder.
    EXPECT_EQ (scratch.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (programFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 3);
    EXPECT_FALSE (startFolder.getChildFile ("-v").exists());

    // A probe that says the device is there (the tool swapped for one that says so and hands
    // every other run to the real one): the real tool's write finds none and the update fails.
    const auto tool = programFolder().getChildFile ("dfu-util");
    const auto realTool = tool.getLinkedTarget();
    ASSERT_TRUE (tool.deleteFile());
    ASSERT_TRUE (tool.replaceWithText ("#!/bin/sh\ncase \" $* \" in *\" -U \"*) echo 'Device ID 7f31:0049'; exit 0;; esac\n"
                                       "exec '" + realTool.getFullPathName() + "' \"$@\"\n", false, false, "\n"));
    ASSERT_TRUE (tool.setExecutePermission (true));
    ASSERT_TRUE (probeTick());
    tick (0);
    ASSERT_TRUE (inspector().bootloaderDetected());
    flashFromBootloaderMode();
    EXPECT_EQ (status(), waitingText + connectedText + bootloaderText + progressText);
    waitForResult (false);

    EXPECT_EQ (status(), waitingText + connectedText + bootloaderText + progressText + failedText);
    EXPECT_EQ (programFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 3);

    panel = nullptr;
    EXPECT_FALSE (scratch.exists());
}
}
