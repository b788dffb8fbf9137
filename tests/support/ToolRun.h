#pragma once

#include <juce_core/juce_core.h>

#include <csignal>
#include <vector>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** One run of dfu-util, as a test sees it afterwards. */
    struct ToolRun
    {
        int pid = 0;
        bool stdoutIsPipe = false;      // known for the fake tool only
        bool stderrIsPipe = false;
        juce::String workingFolder;
        juce::StringArray arguments;    // the tool's path first

        bool isProbe() const { return arguments.contains ("-U"); }

        /** The fake tool's log (FAKE_DFU_LOG): a line per run, tab-separated
            "pid=N", "stdout=...", "stderr=...", "cwd=...", then the arguments. */
        static std::vector<ToolRun> readFakeToolLog (const juce::File& log)
        {
            std::vector<ToolRun> runs;

            for (auto& line : juce::StringArray::fromLines (log.loadFileAsString()))
            {
                auto fields = juce::StringArray::fromTokens (line, "\t", {});

                if (fields.size() < 4)
                    continue;

                ToolRun run;
                run.pid = fields[0].fromFirstOccurrenceOf ("=", false, false).getIntValue();
                run.stdoutIsPipe = fields[1].endsWith ("pipe");
                run.stderrIsPipe = fields[2].endsWith ("pipe");
                run.workingFolder = fields[3].fromFirstOccurrenceOf ("=", false, false);

                for (int i = 4; i < fields.size(); ++i)
                    run.arguments.add (fields[i]);

                runs.push_back (run);
            }

            return runs;
        }

        /** The real tool's wrapper log (ZEM_EMU_DIR/runs): a line per run, "pid arguments...". */
        static std::vector<ToolRun> readWrapperLog (const juce::File& log)
        {
            std::vector<ToolRun> runs;

            for (auto& line : juce::StringArray::fromLines (log.loadFileAsString()))
            {
                if (line.isEmpty())
                    continue;

                ToolRun run;
                run.pid = line.upToFirstOccurrenceOf (" ", false, false).getIntValue();
                run.arguments = juce::StringArray::fromTokens (line.fromFirstOccurrenceOf (" ", false, false), " ", {});
                runs.push_back (run);
            }

            return runs;
        }

        /** The probes among the runs, or the flashing runs. */
        static int count (const std::vector<ToolRun>& runs, bool probes)
        {
            int n = 0;

            for (auto& run : runs)
                n += run.isProbe() == probes ? 1 : 0;

            return n;
        }
    };

    /** True while the process has not been reaped (a zombie still counts). */
    inline bool processExists (int pid)
    {
        return pid > 0 && ::kill (pid, 0) == 0;
    }

    /** True once the process is gone: a killed tool is reaped on its reading thread. */
    inline bool processEnds (int pid, int timeoutMilliseconds = 2000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

        while (processExists (pid))
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::Thread::sleep (5);
        }

        return true;
    }
}
