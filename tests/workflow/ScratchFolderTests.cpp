// The tool's scratch folder, made under a temporary folder that others share: whatever they
// planted there, the tool runs in a fresh folder of our own, and nothing else is written or
// deleted.

#include "support/PanelOnFakes.h"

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

        scratch.enter();
        EXPECT_EQ (fs::current_path(), made);

        // What a tool might leave: links to the user's folder and files, a dangling one, a
        // folder with more of them inside; then the same again for the end.
        for (int round = 0; round < 2; ++round)
        {
            write ("-v", "flash contents");
            fs::create_directory_symlink (users.path, "to-folder");
            fs::create_symlink (users.path / "letter.txt", "to-file");
            fs::create_symlink (users.path / "not-yet", "dangling");
            fs::create_directories ("inner/deeper");
            fs::create_directory_symlink (users.path / "photos", "inner/deeper/to-photos");
            write ("inner/-v", "more");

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

        scratch.enter();
        write ("-v", "flash contents");
        EXPECT_TRUE (fs::exists (moved / "-v"));

        scratch.clear();
        EXPECT_TRUE (fs::is_empty (moved));
        write ("-v", "flash contents");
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
    scratch.enter();

    EXPECT_NE (scratch.getFolder(), first);
    EXPECT_TRUE (scratch.getFolder().isDirectory());
    EXPECT_EQ (juce::File::getCurrentWorkingDirectory(), scratch.getFolder());
    EXPECT_FALSE (first.exists());

    const auto second = scratch.getFolder();
    fs::current_path (startFolder);
    scratch.enter();
    EXPECT_EQ (scratch.getFolder(), second);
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
