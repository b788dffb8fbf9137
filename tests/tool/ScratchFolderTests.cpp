// The tool's scratch folder, made under a temporary folder that others share: whatever they
// planted there, the tool runs in a fresh folder of our own, and nothing else is written or
// deleted.

#include "support/TestFolders.h"
#include "tool/ScratchFolder.h"
#include "tool/ToolProcess.h"

#include <gtest/gtest.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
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
