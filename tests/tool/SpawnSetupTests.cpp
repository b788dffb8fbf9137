// How the tool is started on POSIX: what a run inherits, and no run at all when the system could
// not set one up as asked.

#include <gtest/gtest.h>

#include "tool/ScratchFolder.h"
#include "tool/ToolChild.h"
#include "tool/ToolProcess.h"

#include <csignal>
#include <filesystem>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    /** Everything a run wrote, once it has ended. */
    juce::String readToTheEnd (ToolChild& child)
    {
        juce::String output;
        char buffer[4096];

        for (int numRead; (numRead = child.read (buffer, (int) sizeof (buffer))) > 0;)
            output += juce::String::fromUTF8 (buffer, numRead);

        return output;
    }

    /** A set of signals from its line in /proc/PID/status: "SigIgn", "SigBlk". */
    juce::uint64 signalSet (const juce::String& status, const juce::String& name)
    {
        for (auto& line : juce::StringArray::fromLines (status))
            if (line.startsWith (name + ":"))
                return (juce::uint64) line.fromFirstOccurrenceOf (":", false, false).trim().getHexValue64();

        return ~(juce::uint64) 0;
    }

    /** The one child of this process running the given program (its comm), or 0. */
    int childRunning (const juce::String& comm)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
            const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
            const auto parent = juce::StringArray::fromTokens (afterName, " ", {})[1].getIntValue();

            if (parent == (int) ::getpid() && stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false) == comm)
                return entry.getFile().getFileName().getIntValue();
        }

        return 0;
    }

    /** What a process's descriptor names ("/dev/null", "socket:[1234]"), as /proc tells it. */
    juce::String named (int pid, int fd)
    {
        char target[4096] = {};
        const auto path = "/proc/" + (pid == 0 ? juce::String ("self") : juce::String (pid)) + "/fd/" + juce::String (fd);
        const auto length = ::readlink (path.toRawUTF8(), target, sizeof (target) - 1);
        return length > 0 ? juce::String::fromUTF8 (target, (int) length) : juce::String();
    }

    constexpr juce::uint64 signalBit (int signalNumber)  { return (juce::uint64) 1 << (signalNumber - 1); }

    // The standard signals alone: the C library keeps two real-time signals of its own.
    constexpr juce::uint64 standardSignals = signalBit (32) - 1;
}

TEST (SpawnSetup, AWriteIgnoresBrokenPipesAndBlocksTheSessionsSignalsAProbeDoesNot)
{
    // A write must outlive the program: its output pipe then has no reader, and a write into it
    // must fail quietly instead of ending the tool; a log-off's SIGTERM to the session, a hang-up
    // or an interrupt must stay pending. A probe has every signal as a fresh process has it.
    // The program's own mask and handlers reach neither.
    sigset_t programBlocks, before;
    sigemptyset (&programBlocks);
    sigaddset (&programBlocks, SIGUSR1);
    ASSERT_EQ (::pthread_sigmask (SIG_BLOCK, &programBlocks, &before), 0);

    for (auto lifetime : { ToolLifetime::endsWithProgram, ToolLifetime::endsOnlyWhenStopped })
    {
        const auto isWrite = lifetime == ToolLifetime::endsOnlyWhenStopped;
        SCOPED_TRACE (isWrite ? "a write" : "a probe");
        ScratchFolder folder;
        ASSERT_TRUE (folder.prepare());

        auto child = ToolChild::start ({ "/bin/cat", "/proc/self/status" }, folder, lifetime);
        ASSERT_NE (child, nullptr);
        const auto status = readToTheEnd (*child);

        EXPECT_EQ (signalSet (status, "SigIgn") & standardSignals, isWrite ? signalBit (SIGPIPE) : 0u);
        EXPECT_EQ (signalSet (status, "SigBlk") & standardSignals,
                   isWrite ? signalBit (SIGTERM) | signalBit (SIGINT) | signalBit (SIGHUP) : 0u);
        EXPECT_EQ (child->getExitCode(), 0u);
    }

    ::pthread_sigmask (SIG_SETMASK, &before, nullptr);
}

TEST (SpawnSetup, TheToolInheritsOnlyWhatItIsHanded)
{
    // The program has more open than its three standard descriptors: JUCE's socket pair (here
    // 3 and 4, which the run is handed the wrong way round, so that each must be copied before
    // the other's place is taken), and a file and a pipe without close-on-exec. The tool gets
    // its three and what it is handed, from 3 on in that order; nothing else.
    const auto stray = ::open ("/dev/zero", O_RDONLY);

    for (auto low : { 3, 4 })
        if (::fcntl (low, F_GETFD) < 0)
            ASSERT_EQ (::dup2 (stray, low), low);

    int strayPipe[2];
    ASSERT_GE (stray, 0);
    ASSERT_EQ (::pipe (strayPipe), 0);

    const auto three = named (0, 3), four = named (0, 4), strayFile = named (0, stray);

    struct Case { ToolLifetime lifetime; std::vector<InheritedHandle> handed; };

    for (auto& c : { Case { ToolLifetime::endsWithProgram, {} }, Case { ToolLifetime::endsOnlyWhenStopped, { 4, 3, stray } } })
    {
        SCOPED_TRACE (c.handed.empty() ? "a probe, handed nothing" : "a write, handed 4, 3 and a file");
        ScratchFolder folder;
        ASSERT_TRUE (folder.prepare());

        auto child = ToolChild::start ({ "/bin/sleep", "30" }, folder, c.lifetime, c.handed);
        ASSERT_NE (child, nullptr);

        int pid = 0;
        const auto start = juce::Time::getMillisecondCounter();

        while ((pid = childRunning ("sleep")) == 0 && juce::Time::getMillisecondCounter() - start < 5000)
            juce::Thread::sleep (5);

        ASSERT_NE (pid, 0) << "no sleep among the children after " << (juce::Time::getMillisecondCounter() - start) << " ms";

        juce::StringArray descriptors;

        // Every entry, links to what has no path (a socket) too.
        for (const auto& entry : std::filesystem::directory_iterator ("/proc/" + std::to_string (pid) + "/fd"))
            descriptors.add (entry.path().filename().string());

        descriptors.sortNatural();
        // The scratch folder's locked descriptor last (see ScratchFolder).
        const juce::StringArray expected = c.handed.empty() ? juce::StringArray { "0", "1", "2", "3" }
                                                            : juce::StringArray { "0", "1", "2", "3", "4", "5", "6" };
        EXPECT_EQ (descriptors, expected) << descriptors.joinIntoString (" ");

        EXPECT_EQ (named (pid, 0), "/dev/null");
        EXPECT_TRUE (named (pid, 1).startsWith ("pipe:") && named (pid, 1) == named (pid, 2)) << named (pid, 1);

        if (! c.handed.empty())
        {
            EXPECT_EQ (named (pid, 3), four);
            EXPECT_EQ (named (pid, 4), three);
            EXPECT_EQ (named (pid, 5), strayFile);
        }

        const auto last = c.handed.size() + 3;
        EXPECT_EQ (named (pid, (int) last), folder.getFolder().getFullPathName()) << named (pid, (int) last);

        child->kill();
        readToTheEnd (*child);
    }

    ::close (stray);
    ::close (strayPipe[0]);
    ::close (strayPipe[1]);
}

TEST (SpawnSetup, NoReadingThreadStartsNoTool)
{
    // Run by ctest with fail_spawn_setup.so preloaded (SpawnSetup.pthread_create): no thread can
    // be made, as under a pids limit. The run fails to start, and the tool never runs.
    auto* failThreads = reinterpret_cast<void (*) (int)> (::dlsym (RTLD_DEFAULT, "zem_fail_threads"));

    if (failThreads == nullptr)
        GTEST_SKIP() << "needs fail_spawn_setup.so preloaded (ctest -R SpawnSetup.pthread_create)";

    const juce::TemporaryFile note, sign;
    ::setenv ("ZEM_FAIL_SPAWN_NOTE", note.getFile().getFullPathName().toRawUTF8(), 1);
    ScratchFolder folder;
    ASSERT_TRUE (folder.prepare());

    for (auto lifetime : { ToolLifetime::endsWithProgram, ToolLifetime::endsOnlyWhenStopped })
    {
        ToolProcess run;
        failThreads (1);
        const auto started = run.start ({ "/bin/sh", "-c", "echo ran > '" + sign.getFile().getFullPathName() + "'" },
                                        {}, folder, lifetime);
        failThreads (0);

        EXPECT_FALSE (started);
        EXPECT_TRUE (run.failedToStart());
        EXPECT_TRUE (run.hasFailedToRun());
        EXPECT_FALSE (run.isRunning());
    }

    juce::Thread::sleep (300);
    EXPECT_FALSE (sign.getFile().existsAsFile()) << "the tool ran";
    EXPECT_TRUE (note.getFile().loadFileAsString().contains ("pthread_create")) << "no thread was asked for";
    ::unsetenv ("ZEM_FAIL_SPAWN_NOTE");
}

TEST (SpawnSetup, AFailedSetupCallStartsNoRun)
{
    // Run by ctest once per call, with fail_spawn_setup.so preloaded (SpawnSetup.<call>).
    const auto failing = juce::SystemStats::getEnvironmentVariable ("ZEM_FAIL_SPAWN_CALL", {});

    if (failing.isEmpty())
        GTEST_SKIP() << "needs fail_spawn_setup.so preloaded (ctest -R SpawnSetup.posix)";

    const juce::TemporaryFile note;
    ::setenv ("ZEM_FAIL_SPAWN_NOTE", note.getFile().getFullPathName().toRawUTF8(), 1);

    // The stand-in tool would note its start; it never starts.
    ScratchFolder folder;
    ASSERT_TRUE (folder.prepare());
    const auto tool = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("dfu-util");

    for (auto lifetime : { ToolLifetime::endsWithProgram, ToolLifetime::endsOnlyWhenStopped })
        EXPECT_EQ (ToolChild::start ({ tool.getFullPathName(), "-l" }, folder, lifetime), nullptr);

    EXPECT_TRUE (note.getFile().loadFileAsString().contains (failing)) << "the call was never made";
    ::unsetenv ("ZEM_FAIL_SPAWN_NOTE");
}

}
