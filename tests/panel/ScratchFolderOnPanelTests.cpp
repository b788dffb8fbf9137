// The tool's scratch folder as the panel uses it: links planted at the names it once had are left
// alone, and with no temporary folder at all no run starts until one can be made.

#include "support/PanelOnFakes.h"
#include "support/StatusLogs.h"
#include "support/TestFolders.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    using ScratchFolderOnPanel = PanelOnFakes;
}

TEST_F (ScratchFolderOnPanel, LinksPlantedAtTheOldNamesAreLeftAlone)
{
    // The names the folder once had, one after the other, taken by links: dangling ones (which
    // could be pointed anywhere later) and ones to a folder of the user's.
    TestFolder sharedTemp ("zem-shared-temp-");
    UsersFolder users;
    const auto& temp = sharedTemp.path;

    fs::create_symlink (users.path / "not-yet", temp / "zem-drum-updater-");
    fs::create_symlink (users.path, temp / "zem-drum-updater-2");
    fs::create_symlink (users.path / "photos" / "not-yet", temp / "zem-drum-updater-3");
    fs::create_directory_symlink (users.path / "photos", temp / "zem-drum-updater-4");

    const auto tempBefore = listing (temp);
    const auto usersBefore = listing (users.path);

    const auto startFolder = fs::current_path();
    const auto previousTemp = juce::SystemStats::getEnvironmentVariable ("TMPDIR", {});
    ::setenv ("TMPDIR", temp.c_str(), 1);

    // Each probe reads the device out into "-v" in its working folder, as the real tool does.
    setProbe ("upload;exit:74");
    makePanel();
    ASSERT_TRUE (waitForProbeAnswer());
    ASSERT_TRUE (probeTick());
    ASSERT_TRUE (probeTick());

    const fs::path scratch (inspector().toolWorkingFolder().getFullPathName().toStdString());
    const auto runs = toolRuns();
    const auto scratchMode = modeOf (scratch);

    panel = nullptr;

    if (previousTemp.isEmpty())
        ::unsetenv ("TMPDIR");
    else
        ::setenv ("TMPDIR", previousTemp.toRawUTF8(), 1);

    // The tool ran in a folder made fresh beside the links: a real folder, only ours.
    ASSERT_EQ (runs.size(), 3u);

    for (auto& run : runs)
        EXPECT_EQ (fs::path (run.workingFolder.toStdString()), scratch);

    EXPECT_EQ (scratch.parent_path(), temp);
    EXPECT_EQ (scratch.filename().string().rfind ("zem-drum-updater-", 0), 0u) << scratch;
    EXPECT_TRUE (S_ISDIR (scratchMode));
    EXPECT_EQ (scratchMode & 0777, 0700u);

    // Nothing landed anywhere else, nothing else was deleted, and the folder went with the panel.
    EXPECT_EQ (listing (temp), tempBefore);
    EXPECT_EQ (listing (users.path), usersBefore);
    EXPECT_FALSE (fs::exists (fs::symlink_status (startFolder / "-v"))) << "the tool wrote into the working folder";
    EXPECT_EQ (fs::current_path(), startFolder);
}

namespace
{
    const char* readOnlyTempFlag = "ZEM_TEST_READ_ONLY_TEMP";

    /** Remounts /tmp in this process's mount namespace (the test's own, see below). */
    bool remountTemp (bool writable)
    {
        juce::ChildProcess mount;
        return mount.start (juce::StringArray { "/bin/mount", "-o", writable ? "remount,bind,rw" : "remount,bind,ro", "/tmp" }, 0)
                && mount.waitForProcessToFinish (20000) && mount.getExitCode() == 0;
    }
}

// Run by NoTemporaryFolder below inside a private mount namespace whose /tmp (TMPDIR too) is
// read-only.
TEST_F (ScratchFolderOnPanel, DISABLED_NoTemporaryFolderMeansNoRunUntilOneCanBeMade)
{
    if (juce::SystemStats::getEnvironmentVariable (readOnlyTempFlag, {}) != "1")
        GTEST_SKIP() << "runs inside a mount namespace of its own";

    // The device's port is listed, and each probe would read the device out into "-v".
    setProbe ("upload;id-out");
    midi->names = { "ZEM Drum" };
    makePanel();

    for (int second = 0; second < 3; ++second)
        tick (1);

    tick (0);

    EXPECT_TRUE (inspector().scratchFolderMissing());
    EXPECT_EQ (status(), waitingText + noScratchFolderText);
    EXPECT_FALSE (inspector().hasProbeProcess()) << "a probe ran without a folder of its own";
    EXPECT_FALSE (inspector().flashingRunStarted());
    EXPECT_TRUE (midi->sent.empty()) << "the request went out";
    EXPECT_EQ (state(), UpdateState::waitingForConnection);
    EXPECT_FALSE (update().isEnabled());

    // Space again: the next second's probe runs in a folder of its own and finds the device.
    ASSERT_TRUE (remountTemp (true));
    ASSERT_TRUE (probeTick());
    tick (0);
    EXPECT_FALSE (inspector().scratchFolderMissing());
    EXPECT_EQ (state(), UpdateState::bootloaderReady);
    EXPECT_TRUE (midi->sent.empty());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("-v").exists());
}

TEST (ScratchFolder, NoTemporaryFolder)
{
    if (::geteuid() != 0 || ! juce::File ("/usr/bin/unshare").existsAsFile())
        GTEST_SKIP() << "needs root and unshare for a mount namespace of its own";

    // The test program again, in a private mount namespace where /tmp is read-only, started in
    // a folder of its own that shows whether anything landed in the working folder.
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto workingFolder = self.getSiblingFile (self.getFileName() + "-no-temp-working-folder");   // one per twin
    workingFolder.deleteRecursively();
    ASSERT_TRUE (workingFolder.createDirectory());

    const auto script = juce::String ("mount --make-rprivate / && mount --bind /tmp /tmp && mount -o remount,bind,ro /tmp"
                                      " && cd \"$1\" && shift && exec \"$@\"");
    ::setenv (readOnlyTempFlag, "1", 1);
    const auto previousTemp = juce::SystemStats::getEnvironmentVariable ("TMPDIR", {});
    ::setenv ("TMPDIR", "/tmp", 1);

    juce::ChildProcess child;
    const auto startTime = juce::Time::getMillisecondCounter();
    const auto started = child.start (juce::StringArray { "/usr/bin/unshare", "-m", "/bin/sh", "-c", script, "sh",
                                                          workingFolder.getFullPathName(), self.getFullPathName(),
                                                          "--gtest_also_run_disabled_tests",
                                                          "--gtest_filter=ScratchFolderOnPanel.DISABLED_NoTemporaryFolderMeansNoRunUntilOneCanBeMade" },
                                      juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
    ::unsetenv (readOnlyTempFlag);

    if (previousTemp.isEmpty())
        ::unsetenv ("TMPDIR");
    else
        ::setenv ("TMPDIR", previousTemp.toRawUTF8(), 1);

    ASSERT_TRUE (started);
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    const auto elapsed = juce::Time::getMillisecondCounter() - startTime;

    EXPECT_EQ (child.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    EXPECT_EQ (workingFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 0)
        << "the tool wrote into the working folder";
    std::cout << "NoTemporaryFolder: the inner run took " << elapsed << " ms (bound 120000 ms)" << std::endl;
    workingFolder.deleteRecursively();
}
}
