// The tool's scratch folder, made under a temporary folder that others share: whatever they
// planted there, the tool runs in a fresh folder of our own, and nothing else is written or
// deleted.

#include "support/PanelOnFakes.h"
#include "panel/StatusTexts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    namespace fs = std::filesystem;

    /** A folder for one test, removed at its end; links in it are removed, not followed. */
    struct TestFolder
    {
        explicit TestFolder (const char* prefix)
        {
            auto pattern = (fs::temp_directory_path() / (std::string (prefix) + "XXXXXX")).string();
            path = ::mkdtemp (pattern.data()) != nullptr ? fs::path (pattern) : fs::path();
        }

        ~TestFolder()
        {
            std::error_code ignored;
            fs::remove_all (path, ignored);
        }

        fs::path path;
    };

    void write (const fs::path& file, const std::string& text)
    {
        std::ofstream (file, std::ios::binary) << text;
    }

    /** Everything under a folder, followed into no link: names, where each link points, what
        each file holds.
    */
    std::vector<std::string> listing (const fs::path& folder)
    {
        std::vector<std::string> lines;

        for (auto& entry : fs::recursive_directory_iterator (folder))
        {
            auto line = fs::relative (entry.path(), folder).string();

            if (entry.is_symlink())
            {
                line += " -> " + fs::read_symlink (entry.path()).string();
            }
            else if (entry.is_regular_file())
            {
                std::ifstream in (entry.path(), std::ios::binary);
                line += ": " + std::string (std::istreambuf_iterator<char> (in), {});
            }

            lines.push_back (line);
        }

        std::sort (lines.begin(), lines.end());
        return lines;
    }

    mode_t modeOf (const fs::path& path)
    {
        struct stat info {};
        return ::lstat (path.c_str(), &info) == 0 ? info.st_mode : 0;
    }

    /** The user's folder with something in it that must stay as it is. */
    struct UsersFolder : TestFolder
    {
        UsersFolder() : TestFolder ("zem-users-folder-")
        {
            write (path / "letter.txt", "keep me");
            fs::create_directory (path / "photos");
            write (path / "photos" / "drum.jpg", "also me");
        }
    };

    using ScratchFolderOnPanel = PanelOnFakes;

    /** A probe of the fake tool in the folder, as the panel runs it: it uploads into "-v". */
    bool runUploadIn (const ScratchFolder& scratch)
    {
        const auto tool = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("dfu-util");
        ::setenv ("FAKE_DFU_PROBE", "upload", 1);
        ToolProcess run;
        const auto started = run.start ({ tool.getFullPathName(), "-U", "-v" }, {}, scratch, ToolLifetime::endsWithProgram);
        run.waitForEnd (20000);
        ::unsetenv ("FAKE_DFU_PROBE");
        return started && ! run.isRunning() && run.getExitCode() == 0;
    }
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

TEST (ScratchFolder, ClearingDeletesLinksNeverWhatTheyPointAt)
{
    UsersFolder users;
    const auto usersBefore = listing (users.path);
    const auto startFolder = fs::current_path();
    fs::path made;

    {
        ScratchFolder scratch;
        made = scratch.getFolder().getFullPathName().toStdString();
        ASSERT_TRUE (S_ISDIR (modeOf (made)));
        EXPECT_EQ (modeOf (made) & 0777, 0700u);

        // What a tool might leave: links to the user's folder and files, a dangling one, a
        // folder with more of them inside; then the same again for the end.
        for (int round = 0; round < 2; ++round)
        {
            write (made / "-v", "flash contents");
            fs::create_directory_symlink (users.path, made / "to-folder");
            fs::create_symlink (users.path / "letter.txt", made / "to-file");
            fs::create_symlink (users.path / "not-yet", made / "dangling");
            fs::create_directories (made / "inner/deeper");
            fs::create_directory_symlink (users.path / "photos", made / "inner/deeper/to-photos");
            write (made / "inner/-v", "more");

            if (round == 0)
            {
                scratch.clear();
                EXPECT_TRUE (fs::is_empty (made));
                EXPECT_EQ (listing (users.path), usersBefore);
            }
        }
    }

    EXPECT_FALSE (fs::exists (fs::symlink_status (made)));
    EXPECT_EQ (listing (users.path), usersBefore);
    EXPECT_EQ (fs::current_path(), startFolder);
}

TEST (ScratchFolder, ReachedThroughWhatWasMadeNeverByItsName)
{
    UsersFolder users;
    TestFolder elsewhere ("zem-elsewhere-");
    const auto usersBefore = listing (users.path);
    const auto startFolder = fs::current_path();
    const auto moved = elsewhere.path / "scratch";
    fs::path made;

    {
        ScratchFolder scratch;
        made = scratch.getFolder().getFullPathName().toStdString();

        // The folder moves away, and its name becomes a link to the user's folder.
        fs::rename (made, moved);
        fs::create_directory_symlink (users.path, made);

        // The tool starts in the folder that was made, through its descriptor.
        ASSERT_TRUE (scratch.prepare());
        ASSERT_TRUE (runUploadIn (scratch));
        EXPECT_TRUE (fs::exists (moved / "-v"));

        scratch.clear();
        EXPECT_TRUE (fs::is_empty (moved));
        ASSERT_TRUE (runUploadIn (scratch));
    }

    // Its end removes what is in the folder it made, and leaves the name (no longer its) alone.
    EXPECT_TRUE (fs::is_empty (moved));
    EXPECT_TRUE (fs::is_symlink (made));
    EXPECT_EQ (listing (users.path), usersBefore);
    EXPECT_EQ (fs::current_path(), startFolder);
    fs::remove (made);
}

TEST (ScratchFolder, FolderRemovedMeanwhileIsMadeAnew)
{
    ScratchFolder scratch;
    const auto first = scratch.getFolder();
    ASSERT_TRUE (first.isDirectory());
    ASSERT_TRUE (first.deleteFile());

    const auto startFolder = fs::current_path();
    EXPECT_TRUE (scratch.prepare());

    EXPECT_NE (scratch.getFolder(), first);
    EXPECT_TRUE (scratch.getFolder().isDirectory());
    EXPECT_FALSE (first.exists());

    const auto second = scratch.getFolder();
    EXPECT_TRUE (scratch.prepare());
    EXPECT_EQ (scratch.getFolder(), second);
    EXPECT_TRUE (runUploadIn (scratch));
    EXPECT_TRUE (second.getChildFile ("-v").existsAsFile());
    EXPECT_EQ (fs::current_path(), startFolder);
}

TEST (ScratchFolder, TemporaryFolderThatIsNoFolderFallsBackToTmp)
{
    const auto previousTemp = juce::SystemStats::getEnvironmentVariable ("TMPDIR", {});
    ::setenv ("TMPDIR", "/nonexistent/zem-drum-updater-test", 1);
    juce::File made;

    {
        ScratchFolder scratch;
        made = scratch.getFolder();
    }

    if (previousTemp.isEmpty())
        ::unsetenv ("TMPDIR");
    else
        ::setenv ("TMPDIR", previousTemp.toRawUTF8(), 1);

    EXPECT_EQ (made.getParentDirectory(), juce::File ("/tmp"));
    EXPECT_FALSE (made.exists());
}
}

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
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
    const auto workingFolder = self.getSiblingFile ("no-temp-working-folder");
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
