#include "SupportLog.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <optional>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    juce::String clockTime (const juce::Time& time)
    {
        return time.formatted ("%H:%M:%S.") + juce::String (time.getMilliseconds()).paddedLeft ('0', 3);
    }

    juce::String now()
    {
        return clockTime (juce::Time::getCurrentTime());
    }

    /** The command line as one line: arguments with blanks (or none) in double quotes. */
    juce::String commandLineText (const juce::StringArray& arguments)
    {
        juce::StringArray quoted;

        for (auto& argument : arguments)
            quoted.add (argument.isEmpty() || argument.containsAnyOf (" \t\"") ? argument.quoted() : argument);

        return quoted.joinIntoString (" ");
    }

    /** Bytes of the tool's output as text: UTF-8 where they are, else each byte as its Latin-1
        letter, so that nothing is lost or refused. */
    juce::String outputText (const std::string& bytes)
    {
        if (juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size()))
            return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());

        juce::String text;

        for (auto c : bytes)
            text += juce::String::charToString ((juce::juce_wchar) (unsigned char) c);

        return text;
    }

    /** Complete lines taken from the front of the output: a carriage return ends a line too
        (the tool redraws its progress bar with it). */
    juce::String takeLines (std::string& pending, bool all)
    {
        juce::String lines;
        size_t start = 0;

        for (size_t i = 0; i < pending.size(); ++i)
        {
            if (pending[i] != '\n' && pending[i] != '\r')
                continue;

            // "\r\n" is one end of line.
            if (pending[i] == '\r' && i + 1 < pending.size() && pending[i + 1] == '\n')
                continue;

            if (i > start || pending[i] == '\n')
                lines << "    | " << outputText (pending.substr (start, i - start)) << "\n";

            start = i + 1;
        }

        pending.erase (0, start);

        if (all && ! pending.empty())
        {
            lines << "    | " << outputText (pending) << "\n";
            pending.clear();
        }

        return lines;
    }

    juce::String endText (juce::uint32 exitCode, bool endedBySignal)
    {
        return endedBySignal ? "ended by signal " + juce::String ((int) exitCode - 128)
                             : "exit code " + juce::String (exitCode);
    }
}

//==============================================================================
/** Appends what is noted to the file, on a thread of its own; shared with the records of tool
    runs, which may outlive the log. */
class SupportLog::Writer
{
public:
    explicit Writer (const juce::File& folderToUse)
        : folder (folderToUse), home (homeFolderText())
    {
    }

    ~Writer()
    {
        // A thread that outlived finish() holds this object itself: it is not joinable here.
        if (worker.joinable())
            worker.detach();
    }

    /** Starts the writing thread, which shares this object. */
    void begin (std::shared_ptr<Writer> self)
    {
        try
        {
            worker = std::thread ([self] { self->run(); });
        }
        catch (const std::system_error&)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            failed = done = true;
            pending.clear();
        }
    }

    /** Takes no more, and waits a moment for the rest to be written (the disk may hang: then
        the thread is left to end by itself). */
    void finish()
    {
        std::unique_lock<std::mutex> lock (mutex);
        closed = true;
        wake.notify_all();
        const auto ended = wake.wait_for (lock, std::chrono::milliseconds (finishTimeoutMilliseconds), [this] { return done; });
        lock.unlock();

        if (worker.joinable())
        {
            if (ended)
                worker.join();
            else
                worker.detach();
        }
    }

    enum class Kind { plain, probe, outcome };

    /** Queues text (whole lines) for the file. */
    void add (const juce::String& text, Kind kind = Kind::plain)
    {
        const std::lock_guard<std::mutex> lock (mutex);

        if (kind != Kind::probe)
            sayRepeatsLocked();

        queueLocked (text, kind);
    }

    /** Queues a probe's record, or counts it when its output is the one before's again. */
    void addProbe (const juce::String& sameness, const juce::String& text, const juce::String& endedAt)
    {
        const std::lock_guard<std::mutex> lock (mutex);

        if (sameness.toStdString() == lastProbe)
        {
            ++repeats;
            lastRepeatEnded = endedAt.toStdString();
            return;
        }

        sayRepeatsLocked();
        lastProbe = sameness.toStdString();
        queueLocked (text, Kind::probe);
    }

    /** The tool's version, from the first line of its first output. */
    void noteToolVersion (const juce::String& line)
    {
        if (toolVersionNoted.exchange (true))
            return;

        add ("dfu-util: " + line + "\n");
    }

    bool waitUntilWritten (int timeoutMilliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
        const auto target = queuedCount.load();

        while (writtenCount.load() < target)
        {
            if (juce::Time::getMillisecondCounter() > end || isDone())
                return writtenCount.load() >= target;

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        return true;
    }

private:
    static constexpr int finishTimeoutMilliseconds = 3000;

    static juce::String homeFolderText()
    {
        auto path = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();

        // A home at the root would turn every path into "~".
        return path.length() > 1 ? path : juce::String();
    }

    /** The text with the user's home folder written as "~", where it stands as a whole folder. */
    juce::String withoutHome (const juce::String& text) const
    {
        if (home.isEmpty())
            return text;

        juce::String result;
        auto rest = text;

        for (;;)
        {
           #if JUCE_WINDOWS
            const auto at = rest.indexOfIgnoreCase (home);
           #else
            const auto at = rest.indexOf (home);
           #endif

            if (at < 0)
                break;

            const auto next = rest[at + home.length()];
            const auto wholeFolder = next == 0 || next == '/' || next == '\\' || ! (juce::CharacterFunctions::isLetterOrDigit (next)
                                                                                       || next == '.' || next == '_' || next == '-');
            result << rest.substring (0, at) << (wholeFolder ? juce::String ("~") : home);
            rest = rest.substring (at + home.length());
        }

        return result + rest;
    }

    void queueLocked (const juce::String& text, Kind kind)
    {
        if (closed || failed)
            return;

        // The run's part is bounded: probes stop at half of it, everything but the outcome at it.
        if (kind == Kind::probe && runBytes > runLimitBytes / 2)
        {
            if (! probesCut)
                queueTextLocked (now() + "  (further probes are not written: this run's part of the log is full)\n");

            probesCut = true;
            return;
        }

        if (kind != Kind::outcome && runBytes > runLimitBytes)
        {
            if (! restCut)
                queueTextLocked (now() + "  (the rest of this run is not written: its part of the log is full)\n");

            restCut = true;
            return;
        }

        queueTextLocked (withoutHome (text));
    }

    void queueTextLocked (const juce::String& text)
    {
        // As plain bytes: a juce::String's buffer is shared between its copies, which is no
        // thing to hand from thread to thread.
        pending.push_back (text.toStdString());
        runBytes += pending.back().size();
        ++queuedCount;
        wake.notify_all();
    }

    void sayRepeatsLocked()
    {
        if (repeats == 0)
            return;

        queueTextLocked (juce::String (lastRepeatEnded) + "  the probe above again, " + juce::String (repeats)
                          + (repeats == 1 ? " more time" : " more times") + " with the same output, the last one ended here\n");
        repeats = 0;
    }

    bool isDone()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return done;
    }

    void run()
    {
        open();

        for (bool last = false; ! last;)
        {
            {
                std::unique_lock<std::mutex> lock (mutex);
                wake.wait (lock, [this] { return closed || ! pending.empty(); });
                last = closed;
            }

            writePending();
        }

        const std::lock_guard<std::mutex> lock (mutex);
        done = true;
        wake.notify_all();
    }

    /** Opens the file, dropping the oldest runs so that this one makes runsKept. */
    void open()
    {
        if (! folder.createDirectory())
            return fail ("its folder cannot be made");

        const auto file = folder.getChildFile (fileName);
        const auto kept = keptRuns (file);

        stream = std::make_unique<juce::FileOutputStream> (file);

        if (stream->failedToOpen())
            return fail (stream->getStatus().getErrorMessage());

        if (kept.has_value())
        {
            // Rewritten in place: the folder may allow no new file beside it.
            if (! stream->setPosition (0) || ! stream->write (kept->toRawUTF8(), kept->getNumBytesAsUTF8())
                 || stream->truncate().failed())
                return fail ("the older runs cannot be dropped");
        }
    }

    /** The older runs' text to keep, if some must go. */
    static std::optional<juce::String> keptRuns (const juce::File& file)
    {
        if (! file.existsAsFile())
            return {};

        // Far beyond what runsKept runs can fill: not ours, or broken; begun anew.
        if ((size_t) file.getSize() > 4 * runsKept * runLimitBytes)
            return juce::String();

        const auto text = file.loadFileAsString();
        std::vector<int> starts;

        for (int at = text.startsWith (runStartMark) ? 0 : text.indexOf (juce::String ("\n") + runStartMark);
             at >= 0;
             at = text.indexOf (at + 1, juce::String ("\n") + runStartMark))
            starts.push_back (at == 0 && text.startsWith (runStartMark) ? 0 : at + 1);

        if ((int) starts.size() < runsKept)
            return {};

        return text.substring (starts[starts.size() - (size_t) (runsKept - 1)]);
    }

    void fail (juce::String reason)
    {
        stream = nullptr;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            failed = true;
            writtenCount = queuedCount.load();
            pending.clear();
        }

        // Said once; the program goes on without its log.
        std::fprintf (stderr, "ZEM Drum Firmware Updater: no log is written in %s: %s\n",
                      folder.getFullPathName().toRawUTF8(), reason.toRawUTF8());
    }

    void writePending()
    {
        std::vector<std::string> texts;
        {
            const std::lock_guard<std::mutex> lock (mutex);

            if (failed)
                pending.clear();

            texts.swap (pending);
        }

        if (stream != nullptr)
        {
            for (auto& text : texts)
                stream->write (text.data(), text.size());

            // Through at once: the program may end (or be ended) right after.
            stream->flush();
        }

        writtenCount += texts.size();
    }

    const juce::File folder;
    const juce::String home;
    std::unique_ptr<juce::FileOutputStream> stream;   // the writing thread's

    std::mutex mutex;
    std::condition_variable wake;
    std::thread worker;
    std::vector<std::string> pending;
    bool closed = false, done = false, failed = false, probesCut = false, restCut = false;
    size_t runBytes = 0;
    std::string lastProbe, lastRepeatEnded;
    int repeats = 0;

    std::atomic<bool> toolVersionNoted { false };
    std::atomic<size_t> queuedCount { 0 }, writtenCount { 0 };
};

//==============================================================================
class SupportLog::Record : public ToolRunRecord
{
public:
    Record (std::shared_ptr<Writer> w, RunKind k, const juce::StringArray& arguments)
        : writer (std::move (w)), kind (k), commandLine (commandLineText (arguments).toStdString())
    {
        // A probe is written whole at its end, or only counted; a write as it goes.
        if (kind == RunKind::write)
            writer->add (clockTime (started) + "  write started: " + juce::String (commandLine) + "\n");
    }

    void output (const char* data, size_t size) override
    {
        // A flood is cut; the log could not keep it anyway.
        if (pending.size() + size > runLimitBytes)
        {
            if (! cut)
                pending += "\n(the rest of the output is not kept: too much)\n";

            cut = true;
            return;
        }

        pending.append (data, size);

        if (firstLine.isEmpty())
            if (const auto end = pending.find_first_of ("\r\n"); end != std::string::npos)
                firstLine = outputText (pending.substr (0, end));

        if (kind == RunKind::write)
            if (const auto lines = takeLines (pending, false); lines.isNotEmpty())
                writer->add (lines);
    }

    void ended (juce::uint32 exitCode, bool endedBySignal) override
    {
        if (firstLine.startsWith ("dfu-util "))
            writer->noteToolVersion (firstLine);

        const auto end = juce::Time::getCurrentTime();
        const auto took = juce::String ((double) (end - started).inMilliseconds() / 1000.0, 3) + " s";
        const auto how = endText (exitCode, endedBySignal);
        const auto lines = takeLines (pending, true);

        if (kind == RunKind::write)
        {
            writer->add (lines + clockTime (end) + "  write ended: " + how + " after " + took + "\n");
            return;
        }

        writer->addProbe (juce::String (commandLine) + "\n" + lines + how,
                          clockTime (started) + "  probe started: " + juce::String (commandLine) + "\n"
                            + lines + clockTime (end) + "  probe ended: " + how + " after " + took + "\n",
                          clockTime (end));
    }

    void couldNotStart() override
    {
        if (kind == RunKind::write)
            writer->add (now() + "  write could not be started\n");
        else
            writer->addProbe (juce::String (commandLine) + "\nnot started",
                              now() + "  probe could not be started: " + juce::String (commandLine) + "\n", now());
    }

private:
    const std::shared_ptr<Writer> writer;
    const RunKind kind;
    const std::string commandLine;     // plain bytes: read on the reading thread
    const juce::Time started = juce::Time::getCurrentTime();
    std::string pending;         // the output not yet written, or (a probe) all of it
    juce::String firstLine;
    bool cut = false;
};

//==============================================================================
SupportLog::SupportLog (const juce::File& folder, const juce::String& programVersion)
    : writer (std::make_shared<Writer> (folder))
{
    const auto started = juce::Time::getCurrentTime();
    writer->add (runStartMark + programVersion + ", started " + started.toISO8601 (true) + " ====\n"
                  + "program: ZEM Drum Firmware Updater " + programVersion + ", " + juce::SystemStats::getJUCEVersion() + "\n"
                  + "system: " + juce::SystemStats::getOperatingSystemName()
                  + (juce::SystemStats::isOperatingSystem64Bit() ? ", 64-bit" : ", 32-bit") + "\n"
                  + "log: the last " + juce::String (runsKept) + " runs; the user's home folder is written as ~\n");
    writer->begin (writer);
}

SupportLog::~SupportLog()
{
    writer->finish();
}

juce::File SupportLog::findUsersFolder()
{
   #if JUCE_WINDOWS
    return juce::File::getSpecialLocation (juce::File::windowsLocalAppData)
               .getChildFile ("ZEM Drum Firmware Updater").getChildFile ("Logs");
   #else
    const auto state = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
    const auto base = juce::File::isAbsolutePath (state)
                        ? juce::File (state)
                        : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/state");
    return base.getChildFile ("zem-drum-firmware-updater");
   #endif
}

void SupportLog::noteStatus (const juce::String& statusText)
{
    auto lines = juce::StringArray::fromLines (statusText);
    lines.removeEmptyStrings();
    writer->add (now() + "  status:\n" + "    > " + lines.joinIntoString ("\n    > ") + "\n");
}

void SupportLog::notePort (const juce::String& portName)
{
    writer->add (now() + (portName.isEmpty() ? juce::String ("  MIDI port: none") : "  MIDI port: " + portName) + "\n");
}

void SupportLog::noteSystemMessage (const juce::String& message)
{
    writer->add (now() + "  system: " + message.trimEnd() + "\n");
}

void SupportLog::noteOutcome (const juce::String& outcome)
{
    writer->add (now() + "  outcome: " + outcome + "\n", Writer::Kind::outcome);
}

std::shared_ptr<ToolRunRecord> SupportLog::runStarting (RunKind kind, const juce::StringArray& arguments)
{
    return std::make_shared<Record> (writer, kind, arguments);
}

bool SupportLog::waitUntilWritten (int timeoutMilliseconds)
{
    return writer->waitUntilWritten (timeoutMilliseconds);
}
}
