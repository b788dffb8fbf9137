/*
    The ZEM Drum's MIDI side: a configfs USB gadget with one MIDI function, product string
    "ZEM Drum", bound to dummy_hcd's UDC. The host side gets the ALSA port "ZEM Drum MIDI 1";
    the gadget side is the raw MIDI device of the card "zemgadget".
*/
#define _GNU_SOURCE

#include "zem_drum.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The configfs folder of the gadget. If it already exists, makeGadget does nothing, so a second
   call (run-time mode after DFU in main) reuses the gadget it made before. */
#define GADGET "/sys/kernel/config/usb_gadget/zemdrum"

/* The restart request as one whole SysEx from F0 to F7. A received SysEx counts as this request
   only when it has the same 18 bytes; any other SysEx is only logged. */
static const unsigned char restartRequest[18] =
{
    0xf0, 0x00, 0x5e, 0x33, 0x02, 0x02, 0x11, 0x00,
    'B', 'O', 'O', 'T', ' ', 'Z', 'E', 'M', 0x00, 0xf7
};

static int writeText (const char* path, const char* text)
{
    int fd = open (path, O_WRONLY);
    ssize_t n;

    if (fd < 0)
    {
        drum_event ("cannot open %s: %s", path, strerror (errno));
        return -1;
    }

    n = write (fd, text, strlen (text));
    close (fd);

    if (n < 0)
    {
        drum_event ("cannot write '%s' to %s: %s", text, path, strerror (errno));
        return -1;
    }

    return 0;
}

static int makeGadget (void)
{
    if (access (GADGET, F_OK) == 0)
        return 0;

    /* The steps run in this order because each attribute or string needs its folder first, and the
       symlink needs both the config and the function. The first failing step stops the chain, and
       errno comes from that step. */
    if (mkdir (GADGET, 0755) != 0
        || writeText (GADGET "/idVendor", "0x7f31") != 0
        || writeText (GADGET "/idProduct", "0x0048") != 0
        || writeText (GADGET "/bcdDevice", "0x0100") != 0
        || mkdir (GADGET "/strings/0x409", 0755) != 0
        || writeText (GADGET "/strings/0x409/manufacturer", "ZQ") != 0
        || writeText (GADGET "/strings/0x409/product", "ZEM Drum") != 0
        || writeText (GADGET "/strings/0x409/serialnumber", "0001") != 0
        || mkdir (GADGET "/configs/c.1", 0755) != 0
        || mkdir (GADGET "/functions/midi.usb0", 0755) != 0
        || writeText (GADGET "/functions/midi.usb0/id", "zemgadget") != 0
        || symlink (GADGET "/functions/midi.usb0", GADGET "/configs/c.1/midi.usb0") != 0)
    {
        drum_event ("cannot make the MIDI gadget: %s", strerror (errno));
        return -1;
    }

    return 0;
}

/* The gadget side's raw MIDI device, once the card is there. */
static int openRawMidi (void)
{
    /* link is zeroed and readlink gets one byte less than its size, so the text stays terminated
       for sscanf (readlink adds no terminator). */
    char link[64] = { 0 }, path[64];
    int i, card;

    /* Both loops share i, so waiting for the card link and then for the device node together takes
       at most 100 tries of 50 ms, about 5 s. */
    for (i = 0; i < 100; ++i)
    {
        if (readlink ("/proc/asound/zemgadget", link, sizeof (link) - 1) > 0
            && sscanf (link, "card%d", &card) == 1)
        {
            snprintf (path, sizeof (path), "/dev/snd/midiC%dD0", card);

            for (; i < 100; ++i)
            {
                int fd = open (path, O_RDONLY);

                if (fd >= 0)
                    return fd;

                usleep (50 * 1000);
            }
        }

        usleep (50 * 1000);
    }

    drum_event ("no raw MIDI device for the gadget");
    return -1;
}

int midi_gadget_run_until_request (int ignoreRequest)
{
    unsigned char message[64], byte;
    size_t length = 0;
    int fd, found = 0;

    /* Writing the UDC name binds the gadget to dummy_hcd's bus, and only then does the host see
       the MIDI device. */
    if (makeGadget() != 0 || writeText (GADGET "/UDC", "dummy_udc.0") != 0)
        return -1;

    if ((fd = openRawMidi()) < 0)
        return -1;

    drum_event ("midi up");

    while (! found)
    {
        ssize_t n = read (fd, &byte, 1);

        if (n <= 0)
        {
            drum_event ("raw MIDI read failed: %s", n < 0 ? strerror (errno) : "end");
            close (fd);
            return -1;
        }

        drum_append ("midi-received", &byte, 1);

        /* One SysEx at a time, F0 to F7; real-time bytes inside one are not part of it. */
        if (byte == 0xf0)
            length = 0;
        else if (byte >= 0xf8 || length == 0)
            continue;

        /* Bytes past 64 are counted but not stored. A SysEx of 80 bytes ends with length 80, not
           18, so it can never match. */
        if (length < sizeof (message))
            message[length] = byte;

        ++length;

        if (byte == 0xf7)
        {
            found = length == sizeof (restartRequest) && memcmp (message, restartRequest, length) == 0;
            drum_event ("sysex of %zu bytes%s", length, found ? ": the restart request" : "");
            length = 0;

            /* When the request is ignored, the loop keeps reading, and only a read failure ends
               the call. */
            if (found && ignoreRequest)
            {
                drum_event ("request ignored");
                found = 0;
            }
        }
    }

    close (fd);

    /* Writing a newline to UDC unbinds the gadget, which takes the MIDI device off the bus before
       the caller brings up the DFU side. */
    if (writeText (GADGET "/UDC", "\n") != 0)
        return -1;

    drum_event ("midi down");
    return 0;
}
