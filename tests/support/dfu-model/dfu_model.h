/*
    An emulated USB DFU 1.1 device in DFU mode, with no transport of its own.

    A transport (the libusb stand-in of tests/e2e, a gadget program on a real USB stack) hands
    it every control request and maps its answers: a byte count, DFU_MODEL_STALL (stall the
    request; libusb: LIBUSB_ERROR_PIPE) or DFU_MODEL_ABSENT (the device is not plugged in;
    libusb: LIBUSB_ERROR_NO_DEVICE).

    The device keeps everything in its store, a folder of files, so that it survives from one
    host program run to the next:
      present   the device is plugged in (in DFU mode) while this file exists; a reset removes it
      state     the DFU state between requests (second line: its name, e.g. "dfuIDLE")
      received  the bytes of the last download (emptied by its first block)
      reset     a line per bus reset
      log       a line per request, and one per open the transport reports

    C99, no dependencies beyond the C library and POSIX. Not thread-safe: one caller at a time.
*/
#ifndef ZEM_DFU_MODEL_H
#define ZEM_DFU_MODEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum
{
    DFU_MODEL_STALL = -1,
    DFU_MODEL_ABSENT = -2,
    DFU_MODEL_GONE = -3,            /* reset: the device came back as another device */
    DFU_MODEL_SEEN_GONE = -4,       /* reset: the host had already seen the device go */
    DFU_MODEL_CUT_OFF = -5          /* the device went while it answered this request */
};

/* How a bus reset after a download ends, as the host sees it. */
enum
{
    DFU_MODEL_RESET_SAME,           /* the device comes back as before: the reset succeeds */
    DFU_MODEL_RESET_GONE,           /* it comes back with other descriptors (Linux: "not found") */
    DFU_MODEL_RESET_SEEN_GONE       /* it is gone and the host's hotplug monitor saw it go */
};

/* How manifestation, after the zero-length DNLOAD, ends. */
enum
{
    DFU_MODEL_MANIFEST_TOLERANT,    /* dfuIDLE at once: manifestation tolerant */
    DFU_MODEL_MANIFEST_WAIT_RESET,  /* dfuMANIFEST, then dfuMANIFEST-WAIT-RESET: not tolerant */
    DFU_MODEL_MANIFEST_ERROR        /* dfuERROR, errVERIFY: the image was not taken */
};

enum
{
    DFU_MODEL_DEVICE_DESCRIPTOR_SIZE = 18,
    DFU_MODEL_CONFIG_DESCRIPTOR_SIZE = 27,      /* configuration, interface, DFU functional */
    DFU_MODEL_FUNCTIONAL_OFFSET = 18,           /* the DFU functional descriptor within it */
    DFU_MODEL_FUNCTIONAL_SIZE = 9
};

/* What the device says it is. */
struct dfu_model_identity
{
    uint16_t vendor;
    uint16_t product;
    uint16_t transfer_size;         /* wTransferSize: the largest DNLOAD / UPLOAD block */
    const char* manufacturer;       /* string descriptors 1 to 4 */
    const char* product_name;
    const char* serial;
    const char* interface_name;     /* the alt setting's name */
};

/* The ZEM Drum's bootloader: 7f31:0049, "Internal Flash", 1024-byte blocks. */
extern const struct dfu_model_identity dfu_model_zem_drum;

/* Faults the device can be told to show. A block number of -1 means none. */
struct dfu_model_faults
{
    int open;                       /* the transport refuses every open */
    long stall_block;               /* DNLOAD of this block is stalled: dfuERROR, errSTALLEDPKT */
    long errwrite_block;            /* this block is not written: dfuERROR, errWRITE */
    long unplug_block;              /* the device is pulled out as this block arrives */
    long cutoff_block;              /* it takes this block and is gone before the GETSTATUS
                                       after it, which finds no device */
    int cutoff_broken;              /* ... or which the unplugging breaks off (DFU_MODEL_CUT_OFF) */
    long slowerase_ms;              /* after block 0, dfuDNBUSY this long */
    int reset;                      /* DFU_MODEL_RESET_SAME, _GONE or _SEEN_GONE */
    int manifest;                   /* DFU_MODEL_MANIFEST_TOLERANT, _WAIT_RESET or _ERROR */
    int hold_erase;                 /* after block 0, dfuDNBUSY while the store holds "hold-erase" */
};

/* Kept between requests; saved to the store's state file. */
struct dfu_model_state
{
    int state;
    int status;
    long upload_offset;
    int pending_status;             /* reported by the next GETSTATUS after a block */
    long pending_poll_ms;           /* likewise: the next GETSTATUS reports dfuDNBUSY this long */
    long long busy_until_ms;        /* end of the current dfuDNBUSY, monotonic clock */
    long next_block;                /* the block number the next DNLOAD must carry, or -1 */
};

struct dfu_model
{
    /* Set by dfu_model_init; the caller may change these afterwards. */
    struct dfu_model_identity id;
    struct dfu_model_faults faults;
    long flash_size;                /* what an upload reads; byte i is dfu_model_flash_byte (i) */
    long upload_delay_ms;           /* a wait before each upload block */

    /* Made by dfu_model_init from id; what the device sends for GET_DESCRIPTOR. */
    unsigned char device_descriptor[DFU_MODEL_DEVICE_DESCRIPTOR_SIZE];
    unsigned char config_descriptor[DFU_MODEL_CONFIG_DESCRIPTOR_SIZE];

    char name[32];                  /* names the device in its log lines */
    char store[1024];
    struct dfu_model_state dfu;
    int cut_off;                    /* the next request is the one the unplugging breaks off */
};

/* Sets the device up with no faults, a flash of 262144 bytes and no upload delay. The store
   folder must exist. Returns 0, or -1 when the name or the store path is too long. */
int dfu_model_init (struct dfu_model* device, const char* name, const char* store,
                    const struct dfu_model_identity* id);

/* Takes one fault: "open", "stall:N", "errwrite:N", "unplug:N", "cutoff:N", "cutoffio:N",
   "slowerase:MS", "resetnotfound" (the reset
   answers DFU_MODEL_GONE), "resetnodevice" (DFU_MODEL_SEEN_GONE), "waitreset" (not manifestation
   tolerant: ends in dfuMANIFEST-WAIT-RESET, and the reset answers DFU_MODEL_GONE) or
   "manifesterror" (manifestation ends in dfuERROR); NULL or "" for none.
   Returns 0, or -1 for text it does not know (the faults are then unchanged). */
int dfu_model_set_fault (struct dfu_model* device, const char* text);

/* True while the store's present file exists. */
int dfu_model_present (const struct dfu_model* device);

/* Creates the present file: the device is plugged in, in DFU mode. */
void dfu_model_plug_in (const struct dfu_model* device);

/* One control request, as on ep0. For an IN request the answer goes into data (at most
   length bytes); for an OUT request data holds what the host sent. Handles the DFU class
   requests of interface 0 and the standard ones a host asks (descriptors, configuration).
   Returns the byte count, DFU_MODEL_STALL or DFU_MODEL_ABSENT. */
int dfu_model_control (struct dfu_model* device, uint8_t request_type, uint8_t request,
                       uint16_t value, uint16_t index, unsigned char* data, uint16_t length);

/* A bus reset: the device leaves DFU mode (present and state are removed, reset gets a line).
   Returns 0 (it came back as before), DFU_MODEL_GONE or DFU_MODEL_SEEN_GONE as faults.reset
   says, or DFU_MODEL_ABSENT when it was not plugged in. */
int dfu_model_reset (struct dfu_model* device);

/* For the transport: a successful open, noted in the log with the device's address. */
void dfu_model_note_open (const struct dfu_model* device, int address);

/* Appends one line to the store's log, ending with the device's name. */
void dfu_model_log (const struct dfu_model* device, const char* format, ...);

/* The emulated flash contents. */
unsigned char dfu_model_flash_byte (long i);

#ifdef __cplusplus
}
#endif

#endif
