// Times the real panel's 40 ms ticks while dfu-util (or a stand-in) runs beside it.
//
//   zem_bench_ticks probe SECONDS   a "ZEM Drum" port is listed: the request goes out once the
//                                   start-up probe has answered, then the panel probes once a second
//   zem_bench_ticks flash           the first probe finds the bootloader; UPDATE is clicked
//                                   and the flashing run is timed until the panel notices its end
//   zem_bench_ticks phases          times the first MIDI listing, JUCE's font set-up and the
//                                   panel's construction, with the resident memory after each
//   zem_bench_ticks enumerate N     times N listings of the system's MIDI outputs by JUCE, 40 ms
//                                   apart (what each tick asked for before the listing was spaced out)
//
// The tool is the dfu-util beside this program, as for the app; FAKE_DFU_PROBE and
// FAKE_DFU_FLASH steer the stand-in. Prints one "RESULT key=value ..." line, times in ms.

#include "panel/MainComponent.h"
#include "support/FakeMidiOutputs.h"
#include "support/MainComponentInspector.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fstream>
#include <iostream>
#include <thread>

#include <sys/resource.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    double now() { return juce::Time::getMillisecondCounterHiRes(); }

    double median (std::vector<double> values)
    {
        if (values.empty())
            return 0.0;

        std::sort (values.begin(), values.end());
        return values[values.size() / 2];
    }

    double largest (const std::vector<double>& values)
    {
        return values.empty() ? 0.0 : *std::max_element (values.begin(), values.end());
    }

    long residentKiB()
    {
        std::ifstream status ("/proc/self/status");

        for (std::string line; std::getline (status, line);)
            if (line.rfind ("VmRSS:", 0) == 0)
                return std::atol (line.c_str() + 6);

        return 0;
    }

    double cpuMilliseconds (int who)
    {
        rusage usage {};
        getrusage (who, &usage);
        return (double) (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
             + (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    }

    double threadCpuMilliseconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
    }

    // The pid of the last flashing run, from the stand-in's log; 0 if there is none.
    int lastFlashPid (const juce::File& log)
    {
        juce::StringArray lines;
        lines.addLines (log.loadFileAsString());

        for (int i = lines.size(); --i >= 0;)
            if (lines[i].contains ("\t-D\t"))
                return lines[i].fromFirstOccurrenceOf ("pid=", false, false).getIntValue();

        return 0;
    }

    // True once the process has ended (a zombie not yet reaped counts as ended).
    bool hasEnded (int pid)
    {
        std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
        std::string text ((std::istreambuf_iterator<char> (stat)), {});

        if (text.empty())
            return true;

        auto close = text.rfind (')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
    }
}

/** The panel, with its 40 ms ticks and its one-second callbacks timed. */
class TimedPanel : public MainComponent
{
public:
    explicit TimedPanel (std::shared_ptr<FakeMidiState> midi)
        : MainComponent (std::make_unique<FakeMidiOutputs> (midi),
                         std::make_unique<RecordingWarningBox> (std::make_shared<juce::StringArray>()))
    {
    }

    void timerCallback (int timerID) override
    {
        const auto start = now();

        if (timerID == 0)
        {
            if (lastTick > 0.0)
                gaps.push_back ({ start, start - lastTick });

            lastTick = start;
        }

        const auto stateBefore = MainComponentInspector { *this }.state();
        MainComponent::timerCallback (timerID);

        if (timerID == 1)
            secondCallbacks.push_back (now() - start);

        if (stateBefore == UpdateState::updating && MainComponentInspector { *this }.state() != UpdateState::updating && endNoticed == 0.0)
            endNoticed = now();

        if (onTick)
            onTick();
    }

    struct Gap { double at, length; };

    std::vector<Gap> gaps;
    std::vector<double> secondCallbacks;
    double lastTick = 0.0;
    double endNoticed = 0.0;
    std::function<void()> onTick;
};

class TickBenchApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override    { return "ZEM Tick Bench"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override          { return true; }

    void initialise (const juce::String&) override
    {
        auto args = getCommandLineParameterArray();
        scenario = args[0];

        if (scenario == "enumerate")
        {
            enumerate (juce::jmax (1, args[1].getIntValue()));
            quit();
            return;
        }

        if (scenario == "phases")
        {
            phases();
            quit();
            return;
        }

        if (scenario == "probe")
        {
            midi->names = { "ZEM Drum MIDI 1" };
            seconds = juce::jmax (1, args[1].getIntValue());
        }
        else if (scenario != "flash")
        {
            std::cerr << "usage: zem_bench_ticks probe SECONDS | flash | phases | enumerate N" << std::endl;
            setApplicationReturnValue (2);
            quit();
            return;
        }

        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            std::cerr << "zem_bench_ticks: no display (is DISPLAY set?)" << std::endl;
            setApplicationReturnValue (1);
            quit();
            return;
        }

        panel = new TimedPanel (midi);
        window = std::make_unique<juce::DocumentWindow> ("ZEM Tick Bench", juce::Colours::lightgrey,
                                                         juce::DocumentWindow::closeButton);
        window->setUsingNativeTitleBar (true);
        window->setContentOwned (panel, true);
        window->centreWithSize (window->getWidth(), window->getHeight());
        window->setVisible (true);

        begin = now();
        panel->onTick = [this] { step(); };
    }

    void shutdown() override
    {
        stopWatching = true;

        if (watcher.joinable())
            watcher.join();

        window = nullptr;
    }

private:
    static void enumerate (int times)
    {
        int found = 0;

        double cpu = 0.0;

        // 40 ms apart, as the ticks ask: back to back, everything would be warm in the caches.
        for (int i = 0; i < times; ++i)
        {
            juce::Thread::sleep (40);

            const auto cpuStart = threadCpuMilliseconds();
            found += juce::MidiOutput::getAvailableDevices().size();
            cpu += threadCpuMilliseconds() - cpuStart;
        }

        std::cout << "RESULT scenario=enumerate calls=" << times
                  << " cpu_us_per_call=" << cpu * 1000.0 / times
                  << " ports=" << found / times << std::endl;
    }

    // Where the start goes: each step's time and the resident memory after it.
    void phases()
    {
        auto last = now();
        std::cout << "RESULT scenario=phases rss_start=" << residentKiB();

        auto lap = [&last] (const char* name)
        {
            const auto t = now();
            std::cout << " " << name << "_ms=" << t - last << " rss_" << name << "=" << residentKiB();
            last = t;
        };

        juce::MidiOutput::getAvailableDevices();
        lap ("midi");

        juce::Font (15.0f).getStringWidthFloat ("x");
        lap ("fonts");

        {
            TimedPanel first (midi);
            lap ("panel");
        }

        std::cout << std::endl;
    }

    void step()
    {
        MainComponentInspector inspector { *panel };

        if (scenario == "probe")
        {
            if (now() - begin >= seconds * 1000.0)
                finish (begin);

            return;
        }

        // Clicked a few ticks after the bootloader is reported ready, as a person would.
        if (clickTime == 0.0 && inspector.state() == UpdateState::bootloaderReady && ++readyTicks == 5)
        {
            watchFlashingRun();
            clickTime = now();
            inspector.updateButton().triggerClick();
        }

        if (panel->endNoticed > 0.0 && now() - panel->endNoticed > 100.0)
            finish (clickTime);

        if (now() - begin > 60000.0)
            finish (clickTime);
    }

    // Notes when the flashing run's process ends (it is found in the stand-in's log), polling
    // from a thread of its own.
    void watchFlashingRun()
    {
        const auto logPath = juce::SystemStats::getEnvironmentVariable ("FAKE_DFU_LOG", {});

        if (logPath.isEmpty())
            return;

        const juce::File log (logPath);

        watcher = std::thread ([this, log]
        {
            int pid = 0;

            while (! stopWatching && (pid = lastFlashPid (log)) == 0)
                std::this_thread::sleep_for (std::chrono::microseconds (200));

            while (! stopWatching && ! hasEnded (pid))
                std::this_thread::sleep_for (std::chrono::microseconds (200));

            toolEnded = now();
        });
    }

    void finish (double from)
    {
        if (finished)
            return;

        finished = true;

        std::vector<double> lengths;

        for (auto& gap : panel->gaps)
            if (gap.at > from && (panel->endNoticed == 0.0 || gap.at <= panel->endNoticed + 1.0))
                lengths.push_back (gap.length);

        MainComponentInspector inspector { *panel };
        std::cout << "RESULT scenario=" << scenario
                  << " ticks=" << lengths.size()
                  << " max_gap=" << largest (lengths)
                  << " median_gap=" << median (lengths)
                  << " probes=" << inspector.probeCount()
                  << " max_second_callback=" << largest (panel->secondCallbacks)
                  << " median_second_callback=" << median (panel->secondCallbacks)
                  << " state=" << (int) inspector.state()
                  << " cpu_ms=" << cpuMilliseconds (RUSAGE_SELF)
                  << " tool_cpu_ms=" << cpuMilliseconds (RUSAGE_CHILDREN);

        if (scenario == "flash")
        {
            stopWatching = panel->endNoticed == 0.0;

            if (watcher.joinable())
                watcher.join();

            std::cout << " run_noticed=" << (panel->endNoticed > 0.0 ? panel->endNoticed - clickTime : -1.0)
                      << " run_tool=" << (toolEnded > 0.0 ? toolEnded - clickTime : -1.0);
        }

        std::cout << std::endl;
        quit();
    }

    std::shared_ptr<FakeMidiState> midi = std::make_shared<FakeMidiState>();
    std::unique_ptr<juce::DocumentWindow> window;
    TimedPanel* panel = nullptr;    // owned by the window
    juce::String scenario;
    int seconds = 5;
    int readyTicks = 0;
    double begin = 0.0, clickTime = 0.0;
    bool finished = false;

    std::thread watcher;
    std::atomic<bool> stopWatching { false };
    std::atomic<double> toolEnded { 0.0 };
};
}

START_JUCE_APPLICATION (ZQ::Hardware::ZEMDrumFirmwareUpdater::TickBenchApplication)
