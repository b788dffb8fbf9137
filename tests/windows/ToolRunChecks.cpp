// The Windows runner of the tool (ToolChild, ToolProcess) against the stand-in dfu-util beside
// this program, under Wine: the arguments item by item, exit codes as they are (a crash's and a
// loader failure's too), a kill from another thread, a child of the tool that keeps the pipe
// open, a kill that reaches the tool's own child through its job, a flashing run that outlives
// the program's kill (and a probe that does not), the run in the scratch folder (never the
// program's working folder), a flood read in whole pieces, and the mark of a running write that
// the tool holds as long as it runs. Prints "--- GROUP" before each
// group of checks and "ok   ..." or "FAIL ..." per check, for test_wine.py to take over.
//
//   ZEMWineToolRuns.exe                    the checks
//   ZEMWineToolRuns.exe --hold-a-run probe|flash LOG
//                                          starts a run of the stand-in (its log LOG) and waits
//                                          for good: the program that the check above kills
//   ZEMWineToolRuns.exe --time-probes N    N probes whose stand-in prints the ID line at once
//                                          (or does what FAKE_DFU_PROBE says): the time from
//                                          the start to the ID line seen

#include "checks/ProbeVerdict.h"
#include "tool/ScratchFolder.h"
#include "tool/ToolChild.h"
#include "tool/ToolProcess.h"
#include "tool/WriteLock.h"

#include "DfuCommandLines.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <thread>
#include <utility>
#include <vector>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    /** A probe's output reader for a run, as the runner gives one. */
    std::vector<ToolProcess::OutputReader> readingInto (const std::shared_ptr<ProbeOutputReader>& probe)
    {
        return { [probe] (const char* data, size_t size) { probe->read (data, size); } };
    }

    // Set by main(): the folder of this program, and the stand-in in it.
    juce::File folder;
    juce::String tool;
    std::unique_ptr<ScratchFolder> scratch;
    int failures = 0;

    std::unique_ptr<ToolChild> startTool (const juce::StringArray& arguments,
                                          ToolLifetime lifetime = ToolLifetime::endsWithProgram)
    {
        return ToolChild::start (arguments, *scratch, lifetime);
    }

    bool check (bool condition, const juce::String& what, const juce::String& details = {})
    {
        std::printf ("%s %s\n", condition ? "ok  " : "FAIL", what.toRawUTF8());

        if (! condition && details.isNotEmpty())
            std::printf ("     %s\n", details.toRawUTF8());

        std::fflush (stdout);
        failures += condition ? 0 : 1;
        return condition;
    }

    void setScript (const juce::String& script)
    {
        SetEnvironmentVariableW (L"FAKE_DFU_FLASH", script.toWideCharPointer());
    }

    struct Output
    {
        juce::MemoryBlock bytes;
        int reads = 0;
        juce::uint32 exitCode = 0;
        bool bySignal = false;
        double seconds = 0;
    };

    // Reads a whole run, as the reading thread of ToolProcess does.
    Output readAll (ToolChild& child)
    {
        Output output;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        std::vector<char> buffer (65536);

        for (;;)
        {
            const auto numRead = child.read (buffer.data(), (int) buffer.size());

            if (numRead <= 0)
                break;

            output.bytes.append (buffer.data(), (size_t) numRead);
            ++output.reads;
        }

        output.exitCode = child.getExitCode();
        output.bySignal = child.wasEndedBySignal();
        output.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        return output;
    }

    juce::String text (const Output& output)
    {
        return output.bytes.toString();
    }

    juce::String hexCode (juce::uint32 code)
    {
        return "0x" + juce::String::toHexString ((juce::int64) code).toUpperCase();
    }

    void argumentsArriveItemByItem()
    {
        // What the stand-in's C runtime makes of the command line, compared byte by byte.
        const juce::StringArray arguments { tool, "-d", "7f31:0049,7f31:0049",
                                            folder.getChildFile ("ZEM_Drum.dfu").getFullPathName(),
                                            "", "two words", "tab\there", "it's", "say \"hi\"",
                                            "a\\\"b", "a\\\\\"b", "C:\\My Folder\\", "C:\\Two Trailing\\\\",
                                            "C:\\Folder\\", "\\\\server\\share", "\"", "two\nlines" };
        setScript ("args");
        auto child = startTool (arguments);

        if (! check (child != nullptr, "the stand-in starts from a folder with spaces and an apostrophe: "
                                         + folder.getFullPathName()))
            return;

        const auto output = readAll (*child);
        juce::StringArray expected, got;

        // The tool's own path goes to CreateProcessW alone: the command line names it by its
        // file name, so that no name outside the code page reaches the tool.
        auto arrived = arguments;
        arrived.set (0, juce::File (tool).getFileName());

        for (auto& argument : arrived)
            expected.add ("arg " + juce::String::toHexString (argument.toRawUTF8(), (int) argument.getNumBytesAsUTF8(), 0));

        for (auto& line : juce::StringArray::fromLines (text (output)))
            if (line.startsWith ("arg "))
                got.add (line);

        check (got == expected, "all " + juce::String (arguments.size())
                                    + " arguments arrive item by item: spaces, tab, newline, quotes, backslashes, "
                                      "trailing backslashes, an empty one, an apostrophe",
               "expected " + expected.joinIntoString (" | ") + "; got " + got.joinIntoString (" | "));
        check (output.exitCode == 0 && ! output.bySignal, "that run ends with exit code 0 (" + hexCode (output.exitCode) + ")");
    }

    void exitCodesAsTheyAre()
    {
        struct Case { const char* script; juce::uint32 code; const char* what; };

        const Case cases[] = {
            { "out:before the end\\n;exit:74",   74,          "an exit code" },
            { "out:before the crash\\n;crash",   0xC0000005u, "a crash: the access violation's code" },
        };

        for (auto& c : cases)
        {
            setScript (c.script);
            auto child = startTool ({ tool });

            if (! check (child != nullptr, juce::String ("the stand-in starts (") + c.what + ")"))
                continue;

            const auto output = readAll (*child);
            check (output.exitCode == c.code && ! output.bySignal,
                   juce::String (c.what) + " arrives exactly: " + hexCode (c.code) + " (got " + hexCode (output.exitCode) + ")");
            check (text (output).contains ("before the"), juce::String (c.what) + ": the output before it is read",
                   "read: " + text (output));
        }

        // A program that needs a DLL that is not there: the loader's status, not a failed start.
        auto child = startTool ({ folder.getChildFile ("zem-needs-missing-dll").getFullPathName() });

        if (check (child != nullptr, "a program whose DLL is missing still starts"))
        {
            const auto output = readAll (*child);
            check (output.exitCode == 0xC0000135u, "its run ends with the loader's status 0xC0000135 (got "
                                                      + hexCode (output.exitCode) + ")");
        }
    }

    void startsThatFail()
    {
        check (startTool ({ folder.getChildFile ("no-such-tool").getFullPathName() }) == nullptr,
               "a missing tool does not start (nullptr)");
        check (startTool ({ folder.getChildFile ("not-a-program").getFullPathName() }) == nullptr,
               "a file that is no program does not start (nullptr)");
    }

    void killFromAnotherThread()
    {
        setScript ("id-out;hang");
        ToolProcess process;
        auto probe = std::make_shared<ProbeOutputReader>();

        if (! check (process.start ({ tool }, readingInto (probe), *scratch, ToolLifetime::endsOnlyWhenStopped), "a run that hangs starts"))
            return;

        const auto end = juce::Time::getMillisecondCounter() + 30000;

        while (probe->verdict() != ProbeVerdict::device && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (5);

        check (probe->verdict() == ProbeVerdict::device && process.isRunning(), "its first line is read while it runs");

        const auto killed = juce::Time::getMillisecondCounterHiRes();
        std::thread ([&process] { process.kill(); }).join();
        process.waitForEnd (30000);
        const auto took = (juce::Time::getMillisecondCounterHiRes() - killed) / 1000.0;

        check (! process.isRunning(), "a kill from another thread ends it (" + juce::String (took, 2) + " s, bound 30 s)");
        check (process.getExitCode() == 137 && process.wasEndedBySignal(),
               "the kill reads as a failure: exit code 137, ended by a kill (got " + juce::String (process.getExitCode())
                   + (process.wasEndedBySignal() ? ", killed)" : ", not killed)"));
    }

    void childKeepsThePipeOpen()
    {
        // The child holds the output for 60 s; the run is over when the tool is.
        setScript ("out:before the end\\n;keep-pipe:60000;exit:3");
        auto child = startTool ({ tool });

        if (! check (child != nullptr, "a tool that leaves a child holding its output starts"))
            return;

        const auto output = readAll (*child);
        check (output.seconds < 20 && output.exitCode == 3,
               "its run ends with the tool, not with the child: exit code 3 after " + juce::String (output.seconds, 2)
                   + " s (the child holds the pipe 60 s; bound 20 s)", "exit code " + hexCode (output.exitCode));
        check (text (output).contains ("before the end"), "everything it wrote is read", "read: " + text (output));
    }

    void killReachesTheToolsChild()
    {
        // A wrapper whose child does the work: the stand-in notes its child's pid in the log.
        const auto log = folder.getChildFile ("zem-kill-log.txt");

        for (auto lifetime : { ToolLifetime::endsWithProgram, ToolLifetime::endsOnlyWhenStopped })
        {
            const juce::String kind (lifetime == ToolLifetime::endsWithProgram ? "a probe" : "a flashing run");
            log.deleteFile();
            SetEnvironmentVariableW (L"FAKE_DFU_LOG", log.getFullPathName().toWideCharPointer());
            setScript ("keep-pipe:60000;id-out;hang");
            ToolProcess process;
            auto probe = std::make_shared<ProbeOutputReader>();
            const auto started = process.start ({ tool, "-D", "image.dfu" }, readingInto (probe), *scratch, lifetime);
            SetEnvironmentVariableW (L"FAKE_DFU_LOG", nullptr);

            if (! check (started, kind + " whose tool leaves a child starts"))
                continue;

            const auto end = juce::Time::getMillisecondCounter() + 30000;

            while (probe->verdict() != ProbeVerdict::device && juce::Time::getMillisecondCounter() < end)
                juce::Thread::sleep (5);

            const auto childPid = log.loadFileAsString().fromFirstOccurrenceOf ("child=", false, false).getIntValue();
            auto* childProcess = OpenProcess (SYNCHRONIZE, FALSE, (DWORD) childPid);

            if (! check (childPid > 0 && childProcess != nullptr, kind + ": the tool's child is running",
                         "log: " + log.loadFileAsString()))
                continue;

            const auto killed = juce::Time::getMillisecondCounterHiRes();
            process.kill();
            const auto childEnded = WaitForSingleObject (childProcess, 30000) == WAIT_OBJECT_0;
            const auto took = (juce::Time::getMillisecondCounterHiRes() - killed) / 1000.0;
            CloseHandle (childProcess);
            process.waitForEnd (30000);

            check (childEnded, kind + ": the kill ends the tool's child too, through the job (" + juce::String (took, 2)
                                   + " s, bound 30 s)");
        }

        log.deleteFile();
    }

    // The one run of --hold-a-run: started, then nothing until the kill.
    int holdARun (const juce::String& kind, const juce::String& log)
    {
        SetEnvironmentVariableW (L"FAKE_DFU_LOG", log.toWideCharPointer());
        static ToolProcess process;
        const auto lifetime = kind == "flash" ? ToolLifetime::endsOnlyWhenStopped : ToolLifetime::endsWithProgram;

        if (! process.start ({ tool, "-D", "image.dfu" }, {}, *scratch, lifetime))
            return 1;

        for (;;)
            Sleep (1000);
    }

    void runOutlivesTheProgramsKill()
    {
        // This program again, holding one run, killed as a crash or the task manager ends it.
        // A flashing run's tool goes on to its end (and writes on into the pipe nobody reads); a
        // probe's ends with the program, as its job is closed.
        const auto log = folder.getChildFile ("zem-held-run-log.txt");
        const auto temp = folder.getChildFile ("zem-held-run-temp");
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();

        for (const juce::String kind : { "flash", "probe" })
        {
            const auto what = kind == "flash" ? juce::String ("a flashing run") : juce::String ("a probe");
            log.deleteFile();
            temp.deleteRecursively();
            temp.createDirectory();

            // Its scratch folder, which it cannot remove once killed, in a folder of ours.
            wchar_t oldTemp[MAX_PATH] {}, oldTmp[MAX_PATH] {};
            GetEnvironmentVariableW (L"TEMP", oldTemp, MAX_PATH);
            GetEnvironmentVariableW (L"TMP", oldTmp, MAX_PATH);
            SetEnvironmentVariableW (L"TEMP", temp.getFullPathName().toWideCharPointer());
            SetEnvironmentVariableW (L"TMP", temp.getFullPathName().toWideCharPointer());
            setScript ("out:started\\n;sleep:5000;out:written after the program's end\\n;exit:5");

            const auto commandLine = "\"" + self + "\" --hold-a-run " + kind + " \"" + log.getFullPathName() + "\"";
            const auto* wide = commandLine.toWideCharPointer();
            std::vector<wchar_t> line (wide, wide + std::wcslen (wide) + 1);
            STARTUPINFOW startup {};
            startup.cb = sizeof (startup);
            PROCESS_INFORMATION holder {};
            const auto held = CreateProcessW (nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                              &startup, &holder);

            SetEnvironmentVariableW (L"TEMP", oldTemp);
            SetEnvironmentVariableW (L"TMP", oldTmp);
            SetEnvironmentVariableW (L"FAKE_DFU_FLASH", nullptr);

            if (! check (held != FALSE, what + ": a program that holds one starts"))
                continue;

            CloseHandle (holder.hThread);

            // The stand-in notes its pid first in its log line ("pid=N\t..."), once it runs.
            const auto end = juce::Time::getMillisecondCounter() + 30000;

            while (! log.loadFileAsString().containsChar ('\t') && juce::Time::getMillisecondCounter() < end)
                juce::Thread::sleep (20);

            const auto toolPid = log.loadFileAsString().fromFirstOccurrenceOf ("pid=", false, false).getIntValue();
            auto* toolProcess = OpenProcess (SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD) toolPid);

            if (check (toolPid > 0 && toolProcess != nullptr, what + ": its tool runs", "log: " + log.loadFileAsString()))
            {
                const auto killed = juce::Time::getMillisecondCounterHiRes();
                const auto runningAtTheKill = WaitForSingleObject (toolProcess, 0) == WAIT_TIMEOUT;
                TerminateProcess (holder.hProcess, 1);
                WaitForSingleObject (holder.hProcess, 30000);
                const auto ended = WaitForSingleObject (toolProcess, 30000) == WAIT_OBJECT_0;
                const auto took = (juce::Time::getMillisecondCounterHiRes() - killed) / 1000.0;
                DWORD code = 0;
                GetExitCodeProcess (toolProcess, &code);

                if (kind == "flash")
                    check (runningAtTheKill && ended && code == 5,
                           "a flashing run's job outlives the program's kill: its tool runs to its end, exit code 5, "
                           + juce::String (took, 2) + " s after the kill (its script pauses 5 s; bound 30 s), "
                           "writing on into the pipe nobody reads",
                           juce::String (runningAtTheKill ? "" : "it had ended before the kill; ")
                               + (ended ? "exit code " + hexCode (code) : juce::String ("still running after 30 s")));
                else
                    check (runningAtTheKill && ended && code != 5,
                           "a probe's job ends with the program's kill: its tool is gone " + juce::String (took, 2)
                           + " s after it (bound 30 s), cut before its end (exit code " + hexCode (code) + ")");

                CloseHandle (toolProcess);
            }

            TerminateProcess (holder.hProcess, 1);
            WaitForSingleObject (holder.hProcess, 30000);
            CloseHandle (holder.hProcess);
        }

        log.deleteFile();

        // The tool's folder may stay busy for a moment after its end.
        for (int i = 0; i < 20 && ! temp.deleteRecursively(); ++i)
            juce::Thread::sleep (50);
    }

    void runsInTheScratchFolder()
    {
        // The probe's upload file lands in the scratch folder; the program's working folder
        // stays as it was, and gets nothing.
        const auto workingFolder = juce::File::getCurrentWorkingDirectory();
        SetEnvironmentVariableW (L"FAKE_DFU_PROBE", L"upload");
        auto child = startTool ({ tool, "-U", "-v" });
        SetEnvironmentVariableW (L"FAKE_DFU_PROBE", nullptr);

        if (! check (child != nullptr, "a probe that writes its upload file starts"))
            return;

        readAll (*child);
        check (scratch->getFolder().getChildFile ("-v").existsAsFile(),
               "its upload file is in the scratch folder " + scratch->getFolder().getFullPathName());
        check (juce::File::getCurrentWorkingDirectory() == workingFolder && ! workingFolder.getChildFile ("-v").exists(),
               "the program's working folder is unchanged and holds no upload file: " + workingFolder.getFullPathName());
        scratch->clear();
    }

    void floodInWholePieces()
    {
        constexpr int floodBytes = 5000000;
        setScript ("flood:" + juce::String (floodBytes));
        auto child = startTool ({ tool });

        if (! check (child != nullptr, "a tool that floods its output starts"))
            return;

        const auto output = readAll (*child);
        const auto* bytes = static_cast<const char*> (output.bytes.getData());
        const auto flood = (int) std::count (bytes, bytes + output.bytes.getSize(), '=');
        check (flood == floodBytes && output.exitCode == 0,
               "all " + juce::String (floodBytes) + " bytes of the flood are read (" + juce::String (flood) + ")");
        check (output.reads > 0 && output.reads * 64 <= flood,
               "in whole pieces: " + juce::String (output.reads) + " reads, "
                   + juce::String (output.bytes.getSize() / (size_t) juce::jmax (1, output.reads)) + " bytes each on average, in "
                   + juce::String (output.seconds, 2) + " s");
    }

    int timeProbes (int count)
    {
        // Like the panel's probe: the ID line is watched for, and the run killed once it is there.
        // The stand-in prints it at once unless FAKE_DFU_PROBE says otherwise.
        if (GetEnvironmentVariableW (L"FAKE_DFU_PROBE", nullptr, 0) == 0)
            SetEnvironmentVariableW (L"FAKE_DFU_PROBE", L"id-out;hang");
        const auto arguments = DfuCommandLines::probe (tool);
        std::vector<double> times;

        for (int i = 0; i < count; ++i)
        {
            ToolProcess probe;
            auto output = std::make_shared<ProbeOutputReader>();
            const auto started = juce::Time::getMillisecondCounterHiRes();

            if (! probe.start (arguments, readingInto (output), *scratch, ToolLifetime::endsWithProgram))
            {
                std::printf ("probe %d: the stand-in did not start\n", i + 1);
                continue;
            }

            while (output->verdict() != ProbeVerdict::device && probe.isRunning())
                juce::Thread::sleep (1);

            const auto took = juce::Time::getMillisecondCounterHiRes() - started;

            if (output->verdict() == ProbeVerdict::device)
                times.push_back (took);

            std::printf ("probe %d: %s after %.1f ms\n", i + 1,
                         output->verdict() == ProbeVerdict::device ? "ID line seen" : "ended without the ID line", took);
            probe.kill();
            probe.waitForEnd (30000);
        }

        if (times.empty())
            return 1;

        std::sort (times.begin(), times.end());
        std::printf ("probes: %d of %d, start to ID line seen: median %.1f ms, lowest %.1f ms, highest %.1f ms\n",
                     (int) times.size(), count, times[times.size() / 2], times.front(), times.back());
        std::fflush (stdout);
        return 0;
    }
}
}

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    void theToolHoldsTheMarkOfAWrite()
    {
        // The named event in the Global namespace, its handle handed to a flashing run: once the
        // program's own handle is closed, the tool's copy keeps it there (every copy sees it)
        // until the tool has ended; a run handed nothing keeps nothing.
        const WriteLock seen;
        check (! seen.isHeldByAWrite(), "no mark before the write", seen.describe());

        for (const auto handed : { true, false })
        {
            const auto what = handed ? juce::String ("a run handed the mark") : juce::String ("a run handed nothing");
            auto mark = std::make_unique<WriteLock>();

            if (! check (mark->take() == WriteLock::Taken::yes && seen.isHeldByAWrite(), what + ": the mark is taken and seen",
                         seen.describe()))
                continue;

            // A second mark cannot be taken meanwhile.
            check (WriteLock().take() == WriteLock::Taken::heldByAnother, what + ": a second mark is refused");

            setScript ("sleep:1500;exit:0");
            ToolProcess run;
            const auto started = run.start ({ tool, "-D", "image.dfu" }, {}, *scratch, ToolLifetime::endsOnlyWhenStopped,
                                            handed ? std::vector<InheritedHandle> { mark->getHandle() }
                                                   : std::vector<InheritedHandle>());
            SetEnvironmentVariableW (L"FAKE_DFU_FLASH", nullptr);
            mark = nullptr;

            if (! check (started, what + ": it starts"))
                continue;

            check (seen.isHeldByAWrite() == handed,
                   what + (handed ? ": held by the tool alone while it runs" : ": gone with the program's handle"));
            run.waitForEnd (30000);

            // Wine closes an ended process's handles a moment after its handle is signalled.
            const auto ended = juce::Time::getMillisecondCounter();

            while (seen.isHeldByAWrite() && juce::Time::getMillisecondCounter() - ended < 10000)
                juce::Thread::sleep (10);

            check (! run.isRunning() && ! seen.isHeldByAWrite(),
                   what + ": none once the tool has ended (" + juce::String ((int) (juce::Time::getMillisecondCounter() - ended))
                       + " ms after its end; bound 10000 ms)");
        }
    }
}
}

int main (int argc, char** argv)
{
    using namespace ZQ::Hardware::ZEMDrumFirmwareUpdater;

    folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    tool = folder.getChildFile ("dfu-util").getFullPathName();
    SetEnvironmentVariableW (L"FAKE_DFU_LOG", nullptr);
    scratch = std::make_unique<ScratchFolder>();

    if (! scratch->prepare())
    {
        std::printf ("FAIL no scratch folder can be made\n");
        return 1;
    }

    if (argc == 4 && juce::String (argv[1]) == "--hold-a-run")
        return holdARun (argv[2], juce::String::fromUTF8 (argv[3]));

    if (argc == 3 && juce::String (argv[1]) == "--time-probes")
    {
        const auto result = timeProbes (juce::jmax (1, juce::String (argv[2]).getIntValue()));
        scratch = nullptr;
        return result;
    }

    const std::pair<const char*, void (*)()> groups[] = {
        { "arguments",               argumentsArriveItemByItem },
        { "exit codes",              exitCodesAsTheyAre },
        { "starts that fail",        startsThatFail },
        { "kill from another thread", killFromAnotherThread },
        { "child keeps the pipe",    childKeepsThePipeOpen },
        { "kill reaches the child",  killReachesTheToolsChild },
        { "outlives the program",    runOutlivesTheProgramsKill },
        { "scratch folder",          runsInTheScratchFolder },
        { "flood",                   floodInWholePieces },
        { "the write's mark",        theToolHoldsTheMarkOfAWrite },
    };

    for (auto& [name, run] : groups)
    {
        std::printf ("--- %s\n", name);
        std::fflush (stdout);
        run();
    }

    scratch = nullptr;
    return failures == 0 ? 0 : 1;
}
