// How the tool is started on POSIX: what a run inherits, and no run at all when the system could
// not set one up as asked.

#include "support/PanelOnFakes.h"
#include "support/StatusLogs.h"

#include "tool/ScratchFolder.h"
#include "tool/ToolChild.h"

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

    /** The signals a process ignores, from its SigIgn line in /proc. */
    juce::uint64 ignoredSignals (const juce::String& status)
    {
        for (auto& line : juce::StringArray::fromLines (status))
            if (line.startsWith ("SigIgn:"))
                return (juce::uint64) line.fromFirstOccurrenceOf (":", false, false).trim().getHexValue64();

        return ~(juce::uint64) 0;
    }

    constexpr juce::uint64 signalBit (int signalNumber)  { return (juce::uint64) 1 << (signalNumber - 1); }

    // The standard signals alone: the C library keeps two real-time signals of its own.
    constexpr juce::uint64 standardSignals = signalBit (32) - 1;
}

TEST (SpawnSetup, AWriteIgnoresBrokenPipesAProbeDoesNot)
{
    // A write must outlive the program: its output pipe then has no reader, and a write into it
    // must fail quietly instead of ending the tool. Nothing else is ignored in either.
    for (auto lifetime : { ToolLifetime::endsWithProgram, ToolLifetime::endsOnlyWhenStopped })
    {
        const auto isWrite = lifetime == ToolLifetime::endsOnlyWhenStopped;
        SCOPED_TRACE (isWrite ? "a write" : "a probe");
        ScratchFolder folder;
        ASSERT_TRUE (folder.prepare());

        auto child = ToolChild::start ({ "/bin/cat", "/proc/self/status" }, folder, lifetime);
        ASSERT_NE (child, nullptr);
        const auto ignored = ignoredSignals (readToTheEnd (*child)) & standardSignals;

        EXPECT_EQ (ignored, isWrite ? signalBit (SIGPIPE) : 0u);
        EXPECT_EQ (child->getExitCode(), 0u);
    }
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

using SpawnSetupOnPanel = PanelOnFakes;

TEST_F (SpawnSetupOnPanel, AFailedSetupCallReadsAsAToolThatCannotStart)
{
    if (juce::SystemStats::getEnvironmentVariable ("ZEM_FAIL_SPAWN_CALL", {}).isEmpty())
        GTEST_SKIP() << "needs fail_spawn_setup.so preloaded (ctest -R SpawnSetup.posix)";

    setProbe ("id-out");
    makePanel();
    tick (0);
    EXPECT_TRUE (inspector().toolCannotStart());
    EXPECT_EQ (status(), waitingText + toolCannotStartText);
    EXPECT_TRUE (toolRuns().empty());
}
}
