#pragma once

#include "EmulatedZemDrum.h"
#include "support/PanelOnFakes.h"
#include "support/StatusLogs.h"
#include "system/SessionHold.h"
#include "update/StatusTexts.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        The real panel, the real dfu-util (through the wrapper beside the test binary) and an
        emulated ZEM Drum. The panel's own timers are stopped: tests tick it by hand.
    */
    class EndToEnd : public PanelOnFakes
    {
    protected:
        /** Taken once, before any panel changes the working folder: a program started by a
            relative path is found relative to the folder it was started from. */
        static juce::File programFolder()
        {
            static const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                           .getParentDirectory();
            return folder;
        }

        /** The image the panel flashes, made at build time, less its 16-byte DFU suffix. */
        static juce::MemoryBlock payload()
        {
            juce::MemoryBlock image;
            programFolder().getChildFile ("ZEM_Drum.dfu").loadFileAsData (image);

            if (image.getSize() < 16)
                return {};

            return { image.getData(), image.getSize() - 16 };
        }

        void SetUp() override
        {
            const auto size = payload().getSize();
            ASSERT_EQ (size, 60000u) << "ZEM_Drum.dfu is missing beside the test binary or has no suffix";
        }

        void TearDown() override
        {
            // Every run of the tool has ended and been reaped, whatever the road.
            for (auto& run : drum.toolRuns())
                EXPECT_TRUE (processEnds (run.pid)) << "dfu-util " << run.arguments.joinIntoString (" ");
        }

        /** From start-up with the device's port listed, through its restart, to bootloader mode seen. */
        void reachBootloaderMode()
        {
            midi->names = { "Midi Through Port-0", EmulatedZemDrum::portName };
            makePanel();
            ASSERT_TRUE (waitForProbeAnswer());             // the start-up probe finds nothing

            tick (0);                                       // the request goes out
            ASSERT_EQ (state(), UpdateState::enteringBootloader);
            ASSERT_EQ (drum.restartRequests, 1);

            ASSERT_TRUE (waitUntil ([this] { return drum.isInBootloader(); }, 2000));
            ASSERT_TRUE (probeTick());
            tick (0);
            ASSERT_EQ (state(), UpdateState::bootloaderReady);
        }

        /** The click, and the write's start: it waits for logind's answer (the wait shown
            meanwhile), at most SessionHold::answerWaitMilliseconds. */
        void clickAndAwaitTheWrite()
        {
            clickUpdate();
            const auto clicked = juce::Time::getMillisecondCounter();
            tick (0);

            if (state() != UpdateState::updating)
                EXPECT_TRUE (status().endsWith (holdWaitText)) << status();

            const auto bound = 3 * SessionHold::answerWaitMilliseconds;
            ASSERT_TRUE (waitUntil ([this] { tick (0); return state() == UpdateState::updating; }, bound));
            std::cout << "the write started " << (juce::Time::getMillisecondCounter() - clicked)
                      << " ms after the click (bound " << bound << " ms)" << std::endl;
        }

        /** Ticks as the panel's timers would (timer 1 once a second while no new probe has
            started) until a new probe has ended and been reaped, then once more. Returns false
            when none started and ended within 6 s. */
        bool runOneProbe()
        {
            const auto before = drum.toolRuns().size();
            auto lastProbeTick = juce::Time::getMillisecondCounter();
            tick (1);

            const auto ended = waitUntil ([this, before, &lastProbeTick]
            {
                tick (0);
                auto runs = drum.toolRuns();

                if (runs.size() == before && juce::Time::getMillisecondCounter() - lastProbeTick >= 1000)
                {
                    lastProbeTick = juce::Time::getMillisecondCounter();
                    tick (1);
                }

                return runs.size() > before && ! processExists (runs.back().pid);
            }, 6000);

            runLoop (20);
            tick (0);
            return ended;
        }

        /** Clicks UPDATE and ticks timer 0 until the run's outcome is decided. */
        void flash (int timeoutMilliseconds = 20000)
        {
            clickUpdate();
            ASSERT_TRUE (waitForOutcome (timeoutMilliseconds));
        }

        EmulatedZemDrum drum { midi };
    };
}
