#pragma once

#include <functional>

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
        ours, which says each of them once per run (on a machine without the sequencer ALSA
        repeats its error at every port listing), on stderr where that cannot block, and to the
        receiver of receiveSystemMessages(). Elsewhere it does nothing.
    */
    void prepareStandardStreams();

    /** Takes one message of the system's libraries, the first time it comes in this run. */
    using SystemMessageReceiver = std::function<void (const char* message)>;

    /** From now on each such message goes to this receiver too (nullptr: to none), and those
        said already go to it at once. It is called on the thread that meets the message, with
        a lock held: it must not wait. */
    void receiveSystemMessages (SystemMessageReceiver receiver);

    /** Says a message as ALSA's handler does (for tests). */
    void sayLibraryMessage (const char* file, int line, const char* function, int error, const char* message);
}
