#pragma once

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        Called first in main, before JUCE or any library can print: from then on nothing written
        to stdout or stderr can block or end the program.

        On Linux: SIGPIPE is ignored (a write into a pipe nobody reads fails instead of ending
        the program); a standard descriptor that is not open is opened on /dev/null (so that no
        file or socket opened later takes its number); stdout and stderr, where they are a pipe
        or a terminal, get an open file description of their own that does not block (opened
        anew through /proc/self/fd, so the process that handed them over keeps its own as it
        was), and a write into a full pipe is dropped instead of waiting for a reader; and ALSA's
        messages (such as the one on a machine without the sequencer) go through a handler of
        ours, which writes them to stderr only where that cannot block, and drops them
        otherwise. Elsewhere it does nothing.
    */
    void prepareStandardStreams();
}
