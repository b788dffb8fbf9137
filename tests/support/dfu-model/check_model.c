/*
    What a transport relies on, driven straight through the model's API: the descriptors of a
    given identity, the wTransferSize cap, a block that goes missing on the way, and the faults
    of manifestation, the reset and an unplug.
    Usage: check_model STORE_FOLDER (an empty folder). Prints a line per failure; exit 1 then.
*/
#include "dfu_model.h"

#include <stdio.h>
#include <string.h>

enum { OUT = 0x21, IN = 0xa1, DNLOAD = 1, GETSTATUS = 3, CLRSTATUS = 4, ABORT = 6 };

static int failures = 0;

static void check (int ok, const char* what)
{
    if (! ok)
    {
        printf ("FAIL %s\n", what);
        ++failures;
    }
}

static long fileSize (const char* store, const char* name)
{
    char path[1100];
    FILE* f;
    long size;

    snprintf (path, sizeof (path), "%s/%s", store, name);

    if ((f = fopen (path, "rb")) == NULL)
        return -1;

    fseek (f, 0, SEEK_END);
    size = ftell (f);
    fclose (f);
    return size;
}

/* DNLOAD of one block, then the GETSTATUS that settles it; returns the state it reports. */
static int sendBlock (struct dfu_model* d, uint16_t block, uint16_t length)
{
    unsigned char data[512], status[6];
    memset (data, (int) block, sizeof (data));

    if (dfu_model_control (d, OUT, DNLOAD, block, 0, data, length) != length)
        return -1;

    return dfu_model_control (d, IN, GETSTATUS, 0, 0, status, 6) == 6 ? status[4] : -1;
}

int main (int argc, char** argv)
{
    struct dfu_model_identity id = dfu_model_zem_drum;
    struct dfu_model d;
    unsigned char data[512], status[6];

    if (argc != 2)
    {
        fprintf (stderr, "usage: %s STORE_FOLDER\n", argv[0]);
        return 2;
    }

    id.transfer_size = 256;
    check (dfu_model_init (&d, "check", argv[1], &id) == 0, "init");

    /* Not plugged in: every request finds no device. */
    check (dfu_model_control (&d, IN, GETSTATUS, 0, 0, status, 6) == DFU_MODEL_ABSENT, "absent until plugged in");
    dfu_model_plug_in (&d);

    /* The descriptors say what the identity says. */
    check (d.device_descriptor[8] == 0x31 && d.device_descriptor[9] == 0x7f
           && d.device_descriptor[10] == 0x49 && d.device_descriptor[11] == 0x00, "device descriptor: 7f31:0049");
    check (d.config_descriptor[DFU_MODEL_FUNCTIONAL_OFFSET + 1] == 0x21, "functional descriptor in place");
    check (d.config_descriptor[DFU_MODEL_FUNCTIONAL_OFFSET + 5] == 0x00
           && d.config_descriptor[DFU_MODEL_FUNCTIONAL_OFFSET + 6] == 0x01, "wTransferSize 256");
    check (dfu_model_control (&d, 0x80, 6, 0x0100, 0, data, 64) == DFU_MODEL_DEVICE_DESCRIPTOR_SIZE
           && memcmp (data, d.device_descriptor, DFU_MODEL_DEVICE_DESCRIPTOR_SIZE) == 0, "GET_DESCRIPTOR device");

    /* A block longer than wTransferSize is stalled; CLRSTATUS recovers. */
    memset (data, 0, sizeof (data));
    check (dfu_model_control (&d, OUT, DNLOAD, 0, 0, data, 257) == DFU_MODEL_STALL, "block over wTransferSize stalled");
    check (dfu_model_control (&d, IN, GETSTATUS, 0, 0, status, 6) == 6 && status[4] == 10 && status[0] == 0x0f,
           "then dfuERROR, errSTALLEDPKT");
    check (dfu_model_control (&d, OUT, CLRSTATUS, 0, 0, data, 0) == 0, "CLRSTATUS");

    /* Blocks 0 and 1 stored; block 3 after 1 means block 2 was lost: stalled, not stored. */
    check (sendBlock (&d, 0, 256) == 5 && sendBlock (&d, 1, 256) == 5, "blocks 0 and 1: dfuDNLOAD-IDLE");
    check (dfu_model_control (&d, OUT, DNLOAD, 3, 0, data, 256) == DFU_MODEL_STALL, "block 3 after 1 stalled");
    check (fileSize (argv[1], "received") == 512, "only blocks 0 and 1 received");

    /* A fresh download after CLRSTATUS and ABORT; the end, then the reset. */
    check (dfu_model_control (&d, OUT, CLRSTATUS, 0, 0, data, 0) == 0, "CLRSTATUS after the lost block");
    check (sendBlock (&d, 0, 256) == 5 && sendBlock (&d, 1, 100) == 5, "a fresh download");
    check (dfu_model_control (&d, OUT, DNLOAD, 2, 0, data, 0) == 0, "zero-length block ends it");
    check (dfu_model_control (&d, IN, GETSTATUS, 0, 0, status, 6) == 6 && status[4] == 2, "manifested: dfuIDLE");
    check (fileSize (argv[1], "received") == 356, "received 356 bytes");
    check (dfu_model_reset (&d) == 0 && ! dfu_model_present (&d), "reset: out of DFU mode");
    check (dfu_model_set_fault (&d, "stall:x") == -1 && dfu_model_set_fault (&d, "errwrite:2") == 0
           && d.faults.errwrite_block == 2 && d.faults.stall_block == -1, "fault text");

    /* Not manifestation tolerant: dfuMANIFEST, then dfuMANIFEST-WAIT-RESET, and it says so in its
       functional descriptor; the reset finds it gone (it came back as another device). */
    check (dfu_model_set_fault (&d, "waitreset") == 0
           && d.config_descriptor[DFU_MODEL_FUNCTIONAL_OFFSET + 2] == 0x0b, "waitreset: not tolerant");
    dfu_model_plug_in (&d);
    check (sendBlock (&d, 0, 256) == 5 && dfu_model_control (&d, OUT, DNLOAD, 1, 0, data, 0) == 0, "waitreset: a download");
    check (dfu_model_control (&d, IN, GETSTATUS, 0, 0, status, 6) == 6 && status[4] == 7 && status[0] == 0,
           "waitreset: dfuMANIFEST");
    check (dfu_model_control (&d, IN, GETSTATUS, 0, 0, status, 6) == 6 && status[4] == 8 && status[0] == 0,
           "waitreset: then dfuMANIFEST-WAIT-RESET");
    check (dfu_model_reset (&d) == DFU_MODEL_GONE && ! dfu_model_present (&d), "waitreset: the reset finds it gone");

    /* Manifestation that fails: dfuERROR, errVERIFY; the reset itself succeeds. */
    check (dfu_model_set_fault (&d, "manifesterror") == 0
           && d.config_descriptor[DFU_MODEL_FUNCTIONAL_OFFSET + 2] == 0x0f, "manifesterror: tolerant");
    dfu_model_plug_in (&d);
    check (sendBlock (&d, 0, 256) == 5 && dfu_model_control (&d, OUT, DNLOAD, 1, 0, data, 0) == 0, "manifesterror: a download");
    check (dfu_model_control (&d, IN, GETSTATUS, 0, 0, status, 6) == 6 && status[4] == 10 && status[0] == 0x07,
           "manifesterror: dfuERROR, errVERIFY");
    check (dfu_model_reset (&d) == 0, "manifesterror: reset");

    /* The reset answers, and a device pulled out as block 1 arrives. */
    dfu_model_plug_in (&d);
    check (dfu_model_set_fault (&d, "resetnotfound") == 0 && dfu_model_reset (&d) == DFU_MODEL_GONE, "resetnotfound");
    dfu_model_plug_in (&d);
    check (dfu_model_set_fault (&d, "resetnodevice") == 0 && dfu_model_reset (&d) == DFU_MODEL_SEEN_GONE
           && ! dfu_model_present (&d), "resetnodevice");
    check (dfu_model_reset (&d) == DFU_MODEL_ABSENT, "reset with no device");
    dfu_model_plug_in (&d);
    check (dfu_model_set_fault (&d, "unplug:1") == 0 && sendBlock (&d, 0, 256) == 5
           && dfu_model_control (&d, OUT, DNLOAD, 1, 0, data, 256) == DFU_MODEL_ABSENT
           && ! dfu_model_present (&d) && fileSize (argv[1], "state") == -1, "unplug:1: gone at block 1");
    check (fileSize (argv[1], "received") == 256, "unplug:1: block 0 received");
    dfu_model_plug_in (&d);
    check (dfu_model_set_fault (&d, "cutoff:1") == 0 && sendBlock (&d, 0, 256) == 5
           && dfu_model_control (&d, OUT, DNLOAD, 1, 0, data, 256) == 256 && ! dfu_model_present (&d)
           && dfu_model_control (&d, IN, GETSTATUS, 0, 0, status, 6) == DFU_MODEL_ABSENT, "cutoff:1: its GETSTATUS finds no device");
    check (fileSize (argv[1], "received") == 256 && fileSize (argv[1], "state") == -1, "cutoff:1: block 1 never written");
    dfu_model_plug_in (&d);
    check (dfu_model_set_fault (&d, "cutoffio:1") == 0 && sendBlock (&d, 0, 256) == 5
           && dfu_model_control (&d, OUT, DNLOAD, 1, 0, data, 256) == 256 && ! dfu_model_present (&d)
           && dfu_model_control (&d, IN, GETSTATUS, 0, 0, status, 6) == DFU_MODEL_CUT_OFF
           && dfu_model_control (&d, IN, GETSTATUS, 0, 0, status, 6) == DFU_MODEL_ABSENT, "cutoffio:1: its GETSTATUS broken off");

    printf ("%s\n", failures == 0 ? "model checks passed" : "model checks failed");
    return failures == 0 ? 0 : 1;
}
