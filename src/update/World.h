#pragma once

#include "checks/FlashVerdict.h"
#include "checks/ProbeVerdict.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        What the world around the update is at one moment, as plain values: the panel reads it
        once for each event and hands it to FirmwareUpdate, which asks nothing of the world
        itself. Everything the update needs to know of the port, the tool's runs and the
        program's folder is here.
    */
    struct World
    {
        /** The running probe (the last one started), as its run stands. */
        struct Probe
        {
            /** True once the probe has an answer: the ID line came, or it ended or ran too long
                without it. */
            bool answered = false;

            /** True if its answer is that the tool could not run at all (Windows' loader ended
                it before it ran): no answer, and no count. */
            bool couldNotRun = false;

            /** What its output said, once answered. */
            ProbeVerdict verdict = ProbeVerdict::nothing;

            /** True once it has been reaped and read to its end, and when there is none. */
            bool ended = true;
        };

        /** The write's run, as it stands. */
        struct Write
        {
            /** True if the system's loader ended it before it ran (Windows). */
            bool couldNotRun = false;

            /** True from its start until it has ended and its output has been read. */
            bool running = false;

            /** The tool's last percentage, -1 before the first. */
            int percent = -1;

            /** How it went, once it has ended. */
            FlashVerdict verdict;
        };

        /** True if the device's MIDI port is in the list. */
        bool portListed = false;

        /** True if the device's MIDI port is open. */
        bool portOpen = false;

        /** True if the paths of dfu-util and of the firmware image are known. */
        bool toolAndImageKnown = true;

        /** True if the program's path is not UTF-8 (Linux): nothing beside it can be named. */
        bool programPathNotUtf8 = false;

        /** True once the session hold asked for at the click has the system's answer, or has
            waited as long as the write waits for it. */
        bool sessionHoldSettled = false;

        /** True if the program was started from Explorer's copy of it out of a zip. */
        bool insideZip = false;

        /** True while the write of an earlier copy of the program still runs (its tool holds the
            mark of a running write), or this program's own. */
        bool earlierWriteRuns = false;

        Probe probe;
        Write write;
    };
}
