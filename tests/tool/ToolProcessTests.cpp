// One run of a tool as ToolProcess reads it: its exit status however the program was started,
// and its end while something it started writes on.

#include "checks/ProbeVerdict.h"
#include "tool/ScratchFolder.h"
#include "tool/ToolProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
TEST (ToolProcess, ExitStatusComesWhenStartedWithSigchldIgnored)
{
    // A launcher can pass SIGCHLD ignored on through exec; waitpid would then give no exit
    // status, and a run would never end. SA_NOCLDWAIT does the same.
    struct Case { const char* what; void (*handler) (int); int flags; };

    const Case cases[] = {
        { "SIGCHLD ignored",           SIG_IGN, 0 },
        { "SIGCHLD with SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT },
    };

    const auto tool = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("dfu-util");
    ::setenv ("FAKE_DFU_FLASH", "exit:3", 1);

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        struct sigaction asLaunched {}, before {}, after {};
        asLaunched.sa_handler = c.handler;
        asLaunched.sa_flags = c.flags;
        sigemptyset (&asLaunched.sa_mask);
        ASSERT_EQ (::sigaction (SIGCHLD, &asLaunched, &before), 0);

        ToolProcess run;
        ScratchFolder folder;
        const auto start = juce::Time::getMillisecondCounter();
        const auto started = run.start ({ tool.getFullPathName(), "-D", "image.dfu" }, {}, folder, ToolLifetime::endsOnlyWhenStopped);
        run.waitForEnd (5000);
        const auto elapsed = juce::Time::getMillisecondCounter() - start;

        ::sigaction (SIGCHLD, &before, &after);

        ASSERT_TRUE (started);
        EXPECT_FALSE (run.isRunning()) << "no end seen in " << elapsed << " ms";
        EXPECT_EQ (run.getExitCode(), 3u) << "after " << elapsed << " ms";
        EXPECT_EQ (after.sa_handler, SIG_DFL);
        EXPECT_EQ (after.sa_flags & SA_NOCLDWAIT, 0);
    }

    ::unsetenv ("FAKE_DFU_FLASH");
}

TEST (ToolProcess, RunEndsWithTheToolWhileItsChildWritesOn)
{
    // The tool writes its line and ends; a child it left behind writes into the same pipe
    // without a pause. The run ends with the tool, its line read, the child's flood not awaited.
    ToolProcess run;
    ScratchFolder folder;
    auto probe = std::make_shared<ProbeOutputReader>();
    const auto start = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (run.start ({ "/bin/sh", "-c", "echo Device ID 7f31:0049; yes flood & exit 3" },
                            { [probe] (const char* data, size_t size) { probe->read (data, size); } },
                            folder, ToolLifetime::endsWithProgram));
    run.waitForEnd (5000);
    const auto elapsed = juce::Time::getMillisecondCounter() - start;

    EXPECT_FALSE (run.isRunning()) << "no end seen in " << elapsed << " ms (bound 5000 ms)";
    EXPECT_EQ (run.getExitCode(), 3u) << "after " << elapsed << " ms";
    EXPECT_EQ (probe->verdict(), ProbeVerdict::device);
}
}
