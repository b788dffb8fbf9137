/*
    The emulated ZEM Drum in a guest kernel: a USB-MIDI gadget (configfs, dummy_hcd) that on
    the restart request comes up as the DFU device over gadgetfs.
*/
#ifndef ZEM_DRUM_H
#define ZEM_DRUM_H

#include "dfu_model.h"

#include <stddef.h>

/* A line, with the time since start, to $ZEM_EMU_DIR/events; also to stderr. */
void drum_event (const char* format, ...);

/* Appends bytes to the file $ZEM_EMU_DIR/NAME. */
void drum_append (const char* name, const void* data, size_t size);

/* The MIDI gadget: binds it, reads until exactly the restart request arrived (0) or the gadget
   failed (-1), then unbinds it. With ignoreRequest it never returns 0. */
int midi_gadget_run_until_request (int ignoreRequest);

/* The DFU device over gadgetfs until the host's reset after a download (0), an unplug fault
   (1) or a failure (-1). unplugBlock >= 0 drops off the bus when that download block comes;
   leaveAtReset leaves the bus at the reset itself rather than after it. */
int dfu_gadget_run (struct dfu_model* device, long unplugBlock, int leaveAtReset);

#endif
