#pragma once

#include "support/FakeMidiOutputs.h"
#include "support/MainComponentInspector.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** What the panel said to the screen reader, in order. */
    struct Announcement
    {
        juce::String text;
        Announcer::Priority priority;
    };

    class RecordingAnnouncer : public Announcer
    {
    public:
        explicit RecordingAnnouncer (std::shared_ptr<std::vector<Announcement>> saidToUse) : said (std::move (saidToUse)) {}

        void announce (const juce::String& text, Priority priority) override   { said->push_back ({ text, priority }); }

    private:
        std::shared_ptr<std::vector<Announcement>> said;
    };

    /**
        A panel on fake MIDI outputs, a recording warning box and a recording announcer, with the
        fake dfu-util beside the test binary. The panel's own timers are stopped: tests tick it
        by hand.
    */
    class PanelOnFakes : public ::testing::Test
    {
    protected:
        PanelOnFakes()
        {
            ::setenv ("FAKE_DFU_LOG", toolLog.getFile().getFullPathName().toRawUTF8(), 1);
            setProbe ({});
            setFlash ({});
        }

        ~PanelOnFakes() override
        {
            panel = nullptr;
            ::unsetenv ("FAKE_DFU_LOG");

            if (ownFolder)
                toolFolder.deleteRecursively();
        }

        static void setProbe (const juce::String& script) { setScript ("FAKE_DFU_PROBE", script); }
        static void setFlash (const juce::String& script) { setScript ("FAKE_DFU_FLASH", script); }

        /** The panel, with dfu-util and ZEM_Drum.dfu in toolFolder (by default beside the
            test binary: the fake tool and a good image), and its log in supportLogFolder (by
            default none). */
        void makePanel()
        {
            auto log = supportLogFolder == juce::File() ? nullptr : std::make_unique<SupportLog> (supportLogFolder, "9.8.7");
            panel = std::make_unique<MainComponent> (std::make_unique<FakeMidiOutputs> (midi),
                                                     std::make_unique<RecordingWarningBox> (warnings, keepUpdatingAnswer),
                                                     toolFolder, std::move (log), std::make_unique<RecordingAnnouncer> (announcements));
            inspector().stopTimers();
        }

        /** From now on the program's folder is one of the test's own, with a copy of the fake
            tool (and of the good image, if asked), so that a test can take them away. */
        void useOwnProgramFolder (bool withImage)
        {
            ownFolder = true;
            toolFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("zem-program-folder-" + juce::Uuid().toString());
            ASSERT_TRUE (toolFolder.createDirectory());
            putTheFakeToolBack();

            if (withImage)
            {
                ASSERT_TRUE (testBinaryFolder().getChildFile ("ZEM_Drum.dfu").copyFileTo (toolFolder.getChildFile ("ZEM_Drum.dfu")));
            }
        }

        /** Puts this file into the program's folder as its dfu-util, or takes the tool away if
            the file is not there. */
        void putTool (const juce::File& replacement)
        {
            const auto tool = toolFolder.getChildFile ("dfu-util");
            ASSERT_TRUE (tool.deleteFile());

            // A copy with the replacement's permissions, executable or not.
            std::error_code error;

            if (replacement.existsAsFile())
            {
                ASSERT_TRUE (std::filesystem::copy_file (replacement.getFullPathName().toStdString(),
                                                         tool.getFullPathName().toStdString(), error)) << error.message();
            }
        }

        void putTheFakeToolBack()   { putTool (testBinaryFolder().getChildFile ("dfu-util")); }

        static juce::File testBinaryFolder()
        {
            return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
        }

        MainComponentInspector inspector() { return { *panel }; }

        /** Ticks as the panel's timer would, and notes the state each tick leaves. */
        void tick (int timerID, int times = 1)
        {
            for (int i = 0; i < times; ++i)
            {
                panel->timerCallback (timerID);
                statesSeen.insert (state());
            }
        }

        juce::String status()     { return inspector().statusLabel().getText(); }
        UpdateState state() { return inspector().state(); }
        juce::TextButton& update() { return inspector().updateButton(); }

        /** Waits, with the message loop going but no tick, until the running probe has answered,
            takes the answer as a tick would, and waits until that probe has ended.
        */
        bool waitForProbeAnswer (int timeoutMilliseconds = 8000)
        {
            return waitUntil ([this] { return inspector().takeProbeAnswer(); }, timeoutMilliseconds)
                    && waitUntil ([this] { return ! inspector().probeRunning(); }, timeoutMilliseconds);
        }

        /** A tick of the probe timer, then ticks of the step timer until that probe's answer has
            been taken (and, in enteringBootloader, counted); then, with no more ticks, waits
            until the probe has ended (the next tick sees that).
        */
        bool probeTick (int timeoutMilliseconds = 8000)
        {
            tick (MainComponent::probeTimerId);
            return waitUntil ([this] { tick (MainComponent::stepTimerId); return ! inspector().probeAnswerPending(); },
                              timeoutMilliseconds)
                    && waitUntil ([this] { return ! inspector().probeRunning(); }, timeoutMilliseconds);
        }

        /** From start-up with these ports listed, through the request, to bootloader mode seen
            by a probe that runs probeOnceUp: state bootloaderReady.
        */
        void reachBootloaderMode (const juce::StringArray& ports, const juce::String& probeOnceUp)
        {
            midi->names = ports;
            setProbe ({});
            makePanel();
            ASSERT_TRUE (waitForProbeAnswer());     // the start-up probe: nothing in bootloader mode

            tick (0);                               // the request goes out
            ASSERT_EQ (state(), UpdateState::enteringBootloader);

            setProbe (probeOnceUp);
            ASSERT_TRUE (probeTick());
            tick (0);
            ASSERT_EQ (state(), UpdateState::bootloaderReady);
        }

        /** A real click: the button toggles, then tells its listener. */
        void clickUpdate()
        {
            update().triggerClick();
            runLoop (30);
        }

        static void runLoop (int milliseconds)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
        }

        std::vector<ToolRun> toolRuns() const        { return ToolRun::readFakeToolLog (toolLog.getFile()); }
        int countRuns (bool probes) const            { return ToolRun::count (toolRuns(), probes); }

        /** Ticks with the message loop going until the status text changes from the given one.
            The delayed results come on a timer of their own, which a loaded machine may run late.
        */
        bool waitForStatusChangeFrom (const juce::String& text, int timeoutMilliseconds = 4000)
        {
            return waitUntil ([this, &text] { tick (0); return status() != text; }, timeoutMilliseconds);
        }

        /** Whether the run's outcome is decided: the state of the one tick before finished. */
        bool outcomeDecided() { return state() == UpdateState::updateSucceeded || state() == UpdateState::updateFailed; }

        /** Ticks timer 0 until the run's outcome is decided. */
        bool waitForOutcome (int timeoutMilliseconds)
        {
            return waitUntil ([this] { tick (0); return outcomeDecided(); }, timeoutMilliseconds);
        }

        /** From an outcome decided, the tick to finished, then the result's delay: the status
            text holds until the delay has passed, and changes soon after.
        */
        void waitForResult (bool succeeded)
        {
            ASSERT_TRUE (outcomeDecided());
            const auto delay = succeeded ? FirmwareUpdate::successDelayMilliseconds : FirmwareUpdate::failureDelayMilliseconds;
            const auto decided = juce::Time::getMillisecondCounter();
            tick (0);
            ASSERT_EQ (state(), UpdateState::finished);

            // The delay starts with that tick: until it has nearly passed since just before it,
            // the text holds (a JUCE timer may fire some tens of ms early). A loaded machine may
            // run the loop long: then there is nothing to see.
            const auto before = status();
            runLoop (delay - 500);
            tick (0);
            const auto waited = (int) (juce::Time::getMillisecondCounter() - decided);

            if (waited < delay - 200)
            {
                ASSERT_EQ (status(), before) << "the result came early, within " << waited << " ms (due after " << delay << " ms)";
            }

            const auto changed = waitForStatusChangeFrom (before);
            std::cout << "result after " << (juce::Time::getMillisecondCounter() - decided) << " ms (due after "
                      << delay << " ms, bound " << (delay - 500 + 4000) << " ms)" << std::endl;
            ASSERT_TRUE (changed);
        }

        /** Waits (with the message loop going) until the condition holds or the time is up. */
        template <typename Condition>
        static bool waitUntil (Condition condition, int timeoutMilliseconds)
        {
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

            while (! condition())
            {
                if (juce::Time::getMillisecondCounter() > end)
                    return false;

                runLoop (10);
            }

            return true;
        }

        /** waitUntil that prints how long the wait took beside its bound, for the run's log. */
        template <typename Condition>
        static bool waitUntilNoted (const char* what, Condition condition, int timeoutMilliseconds)
        {
            const auto start = juce::Time::getMillisecondCounter();
            const auto held = waitUntil (condition, timeoutMilliseconds);
            std::cout << what << (held ? ": " : ": not within ") << (juce::Time::getMillisecondCounter() - start)
                      << " ms (bound " << timeoutMilliseconds << " ms)" << std::endl;
            return held;
        }

        std::shared_ptr<FakeMidiState> midi = std::make_shared<FakeMidiState>();
        std::shared_ptr<juce::StringArray> warnings = std::make_shared<juce::StringArray>();
        std::shared_ptr<bool> keepUpdatingAnswer = std::make_shared<bool> (true);
        std::shared_ptr<std::vector<Announcement>> announcements = std::make_shared<std::vector<Announcement>>();
        juce::TemporaryFile toolLog { ".log" };
        bool ownFolder = false;
        juce::File toolFolder = testBinaryFolder();
        juce::File supportLogFolder;
        std::unique_ptr<MainComponent> panel;
        std::set<UpdateState> statesSeen;   // every state a tick has left

    private:
        static void setScript (const char* name, const juce::String& script)
        {
            if (script.isEmpty())
                ::unsetenv (name);
            else
                ::setenv (name, script.toRawUTF8(), 1);
        }
    };
}
