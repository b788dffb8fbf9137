// The tool's scratch folder, made under a temporary folder that others share: whatever they
// planted there, the tool runs in a fresh folder of our own, and nothing else is written or
// deleted.

#include "support/TestFolders.h"
#include "support/ToolRun.h"
#include "tool/ScratchFolder.h"
#include "tool/ToolProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <csignal>
#include <iostream>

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

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    /** A tool that outlived the program that started it: a process that took the folder's lock
        before it became sleep, as a tool started by a program killed since holds it. */
    pid_t holdLockedInAnotherProcess (const fs::path& folder)
    {
        const auto pid = ::fork();

        if (pid == 0)
        {
            const auto held = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY);

            if (held < 0 || ::flock (held, LOCK_EX | LOCK_NB) != 0)
                ::_exit (3);

            ::execl ("/bin/sleep", "sleep", "60", (char*) nullptr);
            ::_exit (4);
        }

        return pid;
    }

    bool isLockedElsewhere (const fs::path& folder)
    {
        const auto fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const auto locked = fd >= 0 && ::flock (fd, LOCK_EX | LOCK_NB) != 0;

        if (fd >= 0)
            ::close (fd);

        return locked;
    }
}

TEST (ScratchFolder, EmptyFoldersEarlierRunsLeftAreRemovedOnlyThose)
{
    TestFolder temp ("zem-leftovers-");
    UsersFolder users;
    const auto previousTemp = juce::SystemStats::getEnvironmentVariable ("TMPDIR", {});
    ::setenv ("TMPDIR", temp.path.c_str(), 1);

    // A program still running: its folder is empty between probes.
    auto running = std::make_unique<ScratchFolder>();
    const fs::path runningFolder = running->getFolder().getFullPathName().toStdString();
    ASSERT_EQ (fs::path (runningFolder).parent_path(), temp.path);

    const auto leftover = [&] (const char* name, fs::perms perms = fs::perms::owner_all)
    {
        const auto folder = temp.path / name;
        fs::create_directory (folder);
        fs::permissions (folder, perms);
        return folder;
    };

    const auto killedRun = leftover ("zem-drum-updater-aB3dE9");
    const auto killedRun2 = leftover ("zem-drum-updater-0f1e2d3c4b5a6978");
    const auto notEmpty = leftover ("zem-drum-updater-Zz0000");
    write (notEmpty / "-v", "a probe's upload");
    const auto forOthers = leftover ("zem-drum-updater-Yy0000", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const auto otherName = leftover ("zem-drum-updaters-Xx0000");
    const auto noRandomPart = leftover ("zem-drum-updater-");
    const auto oddName = leftover ("zem-drum-updater-a.b");
    const auto emptyTarget = users.path / "empty";
    fs::create_directory (emptyTarget);
    fs::permissions (emptyTarget, fs::perms::owner_all);
    fs::create_directory_symlink (emptyTarget, temp.path / "zem-drum-updater-Ln0000");
    const auto held = leftover ("zem-drum-updater-Hd0000");
    const auto holder = holdLockedInAnotherProcess (held);
    ASSERT_GT (holder, 0);
    const auto start = juce::Time::getMillisecondCounter();

    while (! isLockedElsewhere (held) && juce::Time::getMillisecondCounter() - start < 10000)
        juce::Thread::sleep (10);

    std::cout << "the holder's lock after " << (juce::Time::getMillisecondCounter() - start) << " ms (bound 10000 ms)" << std::endl;
    ASSERT_TRUE (isLockedElsewhere (held));

    fs::path otherUsers;

    if (::geteuid() == 0)
    {
        otherUsers = leftover ("zem-drum-updater-Ou0000");
        ASSERT_EQ (::chown (otherUsers.c_str(), 65534, 65534), 0);
    }

    const auto usersBefore = listing (users.path);
    fs::path next;

    {
        // The next start.
        ScratchFolder started;
        next = started.getFolder().getFullPathName().toStdString();
        EXPECT_TRUE (fs::is_directory (next));

        EXPECT_FALSE (fs::exists (killedRun));
        EXPECT_FALSE (fs::exists (killedRun2));
        EXPECT_TRUE (fs::is_directory (runningFolder)) << "the running program's";
        EXPECT_TRUE (running->prepare());
        EXPECT_EQ (running->getFolder().getFullPathName().toStdString(), runningFolder.string());
        EXPECT_TRUE (fs::exists (notEmpty / "-v"));
        EXPECT_TRUE (fs::is_directory (forOthers));
        EXPECT_TRUE (fs::is_directory (otherName));
        EXPECT_TRUE (fs::is_directory (noRandomPart));
        EXPECT_TRUE (fs::is_directory (oddName));
        EXPECT_TRUE (fs::is_symlink (temp.path / "zem-drum-updater-Ln0000"));
        EXPECT_TRUE (fs::is_directory (emptyTarget));
        EXPECT_TRUE (fs::is_directory (held)) << "held by a tool still running";

        if (! otherUsers.empty())
            EXPECT_TRUE (fs::is_directory (otherUsers)) << "another user's";
    }

    // Once the tool has ended, the next start takes its folder too.
    ::kill (holder, SIGKILL);
    int status = 0;
    ::waitpid (holder, &status, 0);
    EXPECT_EQ (ScratchFolder::removeLeftovers (juce::File (temp.path.string())), 1);
    EXPECT_FALSE (fs::exists (held));
    EXPECT_TRUE (fs::is_directory (runningFolder));
    EXPECT_FALSE (fs::exists (next)) << "removed at its own end";
    EXPECT_EQ (listing (users.path), usersBefore);

    running.reset();

    if (previousTemp.isEmpty())
        ::unsetenv ("TMPDIR");
    else
        ::setenv ("TMPDIR", previousTemp.toRawUTF8(), 1);
}

TEST (ScratchFolder, EachToolRunHoldsTheFolderAsLongAsItRuns)
{
    // A write goes on without the program: the tool holds the folder's lock meanwhile.
    ScratchFolder scratch;
    const auto tool = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("dfu-util");
    juce::TemporaryFile log (".log");
    ::setenv ("FAKE_DFU_FLASH", "sleep:3000", 1);
    ::setenv ("FAKE_DFU_LOG", log.getFile().getFullPathName().toRawUTF8(), 1);
    ToolProcess run;
    ASSERT_TRUE (run.start ({ tool.getFullPathName(), "-D", "x" }, {}, scratch, ToolLifetime::endsOnlyWhenStopped));
    ::unsetenv ("FAKE_DFU_FLASH");
    ::unsetenv ("FAKE_DFU_LOG");

    const auto logged = [&] { return ! ToolRun::readFakeToolLog (log.getFile()).empty(); };
    const auto start = juce::Time::getMillisecondCounter();

    while (! logged() && juce::Time::getMillisecondCounter() - start < 10000)
        juce::Thread::sleep (10);

    std::cout << "the tool's log line after " << (juce::Time::getMillisecondCounter() - start) << " ms (bound 10000 ms)" << std::endl;
    ASSERT_TRUE (logged());

    // The tool's own descriptors: one of them is the folder's, and with it the lock.
    const auto fds = fs::path ("/proc") / std::to_string (ToolRun::readFakeToolLog (log.getFile()).front().pid) / "fd";
    const fs::path folder = scratch.getFolder().getFullPathName().toStdString();
    bool holds = false;

    for (auto& fd : fs::directory_iterator (fds))
    {
        std::error_code error;
        holds = holds || fs::equivalent (fd.path(), folder, error);
    }

    EXPECT_TRUE (holds) << "no descriptor of the folder in " << fds;
    run.waitForEnd (20000);
}
}
