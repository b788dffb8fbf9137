/*
    zem-drum: the emulated ZEM Drum for the VM tests.

        ZEM_EMU_DIR=DIR [ZEM_EMU_FAULT=...] zem-drum [midi|bootloader] [DELAY_MS]

    Starts after DELAY_MS (default 0) as the MIDI device ("midi", default) or right in
    bootloader mode. Faults in ZEM_EMU_FAULT: those of the DFU model (stall:N, errwrite:N,
    slowerase:MS), "ignore" (the request changes nothing), "unplug:N" (the device leaves the
    bus when download block N comes) and "leaveatreset" (at the reset after a download the
    device leaves DFU mode at once and comes back in run-time mode, the MIDI device, whose
    descriptors differ: the host's reset finds the DFU device gone). Files in DIR: events (a
    line per step), midi-received (every byte the MIDI side got), and the model's store
    (present, received, state, log, reset).
*/
#define _GNU_SOURCE

#include "zem_drum.h"

#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

static struct timespec started;

void drum_event (const char* format, ...)
{
    char line[512];
    struct timespec now;
    va_list args;
    int n;

    clock_gettime (CLOCK_MONOTONIC, &now);
    n = snprintf (line, sizeof (line), "%.3f ",
                  (double) (now.tv_sec - started.tv_sec) + (now.tv_nsec - started.tv_nsec) / 1e9);

    va_start (args, format);
    vsnprintf (line + n, sizeof (line) - (size_t) n - 1, format, args);
    va_end (args);
    strcat (line, "\n");

    fputs (line, stderr);
    drum_append ("events", line, strlen (line));
}

void drum_append (const char* name, const void* data, size_t size)
{
    char path[4096];
    FILE* f;

    snprintf (path, sizeof (path), "%s/%s", getenv ("ZEM_EMU_DIR"), name);

    if ((f = fopen (path, "ab")) == NULL)
        return;

    fwrite (data, 1, size, f);
    fclose (f);
}

static int isTransportFault (const char* fault)
{
    return strcmp (fault, "ignore") == 0 || strncmp (fault, "unplug:", 7) == 0
           || strcmp (fault, "leaveatreset") == 0;
}

int main (int argc, char** argv)
{
    const char* store = getenv ("ZEM_EMU_DIR");
    const char* fault = getenv ("ZEM_EMU_FAULT") != NULL ? getenv ("ZEM_EMU_FAULT") : "";
    const long unplugBlock = strncmp (fault, "unplug:", 7) == 0 ? strtol (fault + 7, NULL, 10) : -1;
    const int leaveAtReset = strcmp (fault, "leaveatreset") == 0;
    struct dfu_model_identity identity = dfu_model_zem_drum;
    static struct dfu_model device;
    const int startInBootloader = argc > 1 && strcmp (argv[1], "bootloader") == 0;
    const long delayMs = argc > 2 ? strtol (argv[2], NULL, 10) : 0;
    struct sched_param priority = { .sched_priority = 50 };
    int result;

    clock_gettime (CLOCK_MONOTONIC, &started);

    /* gadgetfs takes at most 256 bytes in a control transfer. */
    identity.transfer_size = 256;

    if (store == NULL || dfu_model_init (&device, "zem-drum", store, &identity) != 0
        || (! isTransportFault (fault) && dfu_model_set_fault (&device, fault) != 0))
    {
        fprintf (stderr, "zem-drum: needs ZEM_EMU_DIR (an existing folder) and a known ZEM_EMU_FAULT\n");
        return 2;
    }

    /* gadgetfs may finish a control transfer's data stage before we read it; being first in
       line whenever a request comes keeps every download block. */
    if (sched_setscheduler (0, SCHED_FIFO, &priority) != 0)
        perror ("zem-drum: SCHED_FIFO");

    mlockall (MCL_CURRENT | MCL_FUTURE);

    if (delayMs > 0)
        usleep ((useconds_t) delayMs * 1000);

    if (! startInBootloader)
    {
        if (midi_gadget_run_until_request (strcmp (fault, "ignore") == 0) != 0)
            return 1;

        usleep (300 * 1000);   /* the restart into the bootloader */
    }

    result = dfu_gadget_run (&device, unplugBlock, leaveAtReset);

    /* Back in run-time mode: the MIDI device again, until the scenario ends. */
    if (leaveAtReset && result == 0)
    {
        drum_event ("run-time mode");
        result = midi_gadget_run_until_request (1);
    }

    drum_event ("end %d", result);
    return result < 0 ? 1 : 0;
}
