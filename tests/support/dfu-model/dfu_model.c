/* Emulates a USB DFU 1.1 device whose whole state lives in files under its store folder, so that
   separate host processes see one device. dfu_model_init fills the struct and builds the
   descriptors, which dfu_model_set_fault rebuilds because they depend on the manifest fault. Each
   dfu_model_control call checks the present file, reloads the state file, and sends DFU class
   requests for interface 0 into the download, upload and GETSTATUS state machine. It sends
   standard requests to the descriptor handling, then saves the state and appends a log line.
   dfu_model_reset and the unplug faults delete the present and state files, so the next plug-in
   starts fresh in dfuIDLE. */
#define _POSIX_C_SOURCE 200809L

#include "dfu_model.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* DFU 1.1 states and status codes. */
enum
{
    /* The order gives each state its number, appIDLE 0 to dfuERROR 10: GETSTATUS and GETSTATE send
       it as bState, stateNames is indexed by it, and loadState accepts only dfuIDLE to dfuERROR. */
    appIDLE, appDETACH, dfuIDLE, dfuDNLOAD_SYNC, dfuDNBUSY, dfuDNLOAD_IDLE, dfuMANIFEST_SYNC,
    dfuMANIFEST, dfuMANIFEST_WAIT_RESET, dfuUPLOAD_IDLE, dfuERROR
};

enum
{
    statusOK = 0x00,
    errWRITE = 0x03,
    errVERIFY = 0x07,
    errSTALLEDPKT = 0x0f
};

enum
{
    /* The bRequest numbers 0 to 6 in this order; requestName indexes its name table by them. */
    DFU_DETACH, DFU_DNLOAD, DFU_UPLOAD, DFU_GETSTATUS, DFU_CLRSTATUS, DFU_GETSTATE, DFU_ABORT
};

/* USB chapter 9 values, so that no USB library is needed. */
enum
{
    /* bmRequestType fields: bit 7 is the direction, bits 5 and 6 the type, bits 0 to 4 the
       recipient. */
    DIR_IN = 0x80,
    TYPE_MASK = 0x60,
    TYPE_STANDARD = 0x00,
    TYPE_CLASS = 0x20,
    RECIPIENT_MASK = 0x1f,
    RECIPIENT_INTERFACE = 0x01,

    GET_STATUS = 0x00,
    GET_DESCRIPTOR = 0x06,
    GET_CONFIGURATION = 0x08,
    SET_CONFIGURATION = 0x09,
    SET_INTERFACE = 0x0b,

    /* Descriptor types, which GET_DESCRIPTOR carries in the high byte of wValue. */
    DT_DEVICE = 0x01,
    DT_CONFIG = 0x02,
    DT_STRING = 0x03,
    DT_INTERFACE = 0x04,
    DT_DFU_FUNCTIONAL = 0x21
};

/* Positional, in field order: vendor, product, transfer_size, then the strings getDescriptor
   serves as indices 1 to 4. */
const struct dfu_model_identity dfu_model_zem_drum =
{
    0x7f31, 0x0049, 1024, "ZQ", "ZEM Drum DFU", "0001", "Internal Flash"
};

/* Must follow the state enum's order, since it is indexed by state number. */
static const char* const stateNames[] =
{
    "appIDLE", "appDETACH", "dfuIDLE", "dfuDNLOAD-SYNC", "dfuDNBUSY", "dfuDNLOAD-IDLE",
    "dfuMANIFEST-SYNC", "dfuMANIFEST", "dfuMANIFEST-WAIT-RESET", "dfuUPLOAD-IDLE", "dfuERROR"
};

/*==============================================================================*/
static void pathFor (const struct dfu_model* device, char* out, size_t size, const char* name)
{
    /* dfu_model_init keeps the store short enough that store, "/" and a file name fit the
       1100-byte buffers the callers pass. */
    snprintf (out, size, "%s/%s", device->store, name);
}

static long long nowMs (void)
{
    struct timespec ts;
    clock_gettime (CLOCK_MONOTONIC, &ts);
    /* Whole milliseconds: tv_sec 5 and tv_nsec 250000000 give 5250. */
    return (long long) ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static void sleepMs (long ms)
{
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    /* 1500 ms splits into 1 s and 500000000 ns. */
    ts.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep (&ts, NULL);
}

/* Writes both descriptor arrays from id and faults.manifest; must run again whenever either
   changes. */
static void makeDescriptors (struct dfu_model* device)
{
    const struct dfu_model_identity* id = &device->id;
    unsigned char* d = device->device_descriptor;
    unsigned char* c = device->config_descriptor;

    /* download, upload, will detach; manifestation tolerant unless it waits for a reset */
    const unsigned char attributes = device->faults.manifest == DFU_MODEL_MANIFEST_WAIT_RESET ? 0x0b : 0x0f;

    /* Multi-byte fields go low byte first: vendor 0x7f31 becomes 0x31, 0x7f. */
    const unsigned char deviceBytes[DFU_MODEL_DEVICE_DESCRIPTOR_SIZE] =
    {
        18, DT_DEVICE, 0x00, 0x02,                       /* bcdUSB 2.00 */
        0, 0, 0, 64,                                     /* class, subclass, protocol, bMaxPacketSize0 */
        (unsigned char) (id->vendor & 0xff), (unsigned char) (id->vendor >> 8),
        (unsigned char) (id->product & 0xff), (unsigned char) (id->product >> 8),
        0x00, 0x01,                                      /* bcdDevice 1.00 */
        1, 2, 3,                                         /* manufacturer, product, serial */
        1                                                /* bNumConfigurations */
    };

    /* Three 9-byte descriptors make up the 27 bytes; the functional one starts at byte 18, where
       getDescriptor copies it from. A transfer_size of 1024 is stored as 0x00, 0x04. */
    const unsigned char configBytes[DFU_MODEL_CONFIG_DESCRIPTOR_SIZE] =
    {
        9, DT_CONFIG, DFU_MODEL_CONFIG_DESCRIPTOR_SIZE, 0, 1, 1, 0, 0x80, 50,
        9, DT_INTERFACE, 0, 0, 0, 0xfe, 1, 2, 4,         /* DFU mode, string 4 names it */
        9, DT_DFU_FUNCTIONAL, attributes, 0xe8, 0x03,    /* bmAttributes, wDetachTimeOut 1000 ms */
        (unsigned char) (id->transfer_size & 0xff), (unsigned char) (id->transfer_size >> 8),
        0x10, 0x01                                       /* DFU 1.1 */
    };

    memcpy (d, deviceBytes, sizeof (deviceBytes));
    memcpy (c, configBytes, sizeof (configBytes));
}

int dfu_model_init (struct dfu_model* device, const char* name, const char* store,
                    const struct dfu_model_identity* id)
{
    /* Zeroing leaves upload_delay_ms, cut_off, the DFU state and the other faults at 0 before the
       fields set below. */
    memset (device, 0, sizeof (*device));

    /* name needs at most 31 characters plus its terminator. The +32 keeps store at 991 characters
       or fewer, so store, "/" and a file name fit the 1100-byte path buffers. */
    if (strlen (name) >= sizeof (device->name) || strlen (store) + 32 >= sizeof (device->store))
        return -1;

    strcpy (device->name, name);
    strcpy (device->store, store);
    device->id = *id;
    /* Block numbers start at 0, so -1 marks "no fault" for each block-numbered fault. */
    device->faults.stall_block = -1;
    device->faults.errwrite_block = -1;
    device->faults.unplug_block = -1;
    device->faults.cutoff_block = -1;
    device->flash_size = 262144;
    makeDescriptors (device);
    return 0;
}

/* How often a held erase is asked about again (holderase). */
static const long holdPollMs = 100;

/* "name:N" with N >= 0; returns N when the name matches, else -1. */
static long faultArgument (const char* text, const char* name)
{
    /* Only a decimal number after the colon counts: "stall:12" gives 12, while "stall", "stall:",
       "stallx:3" and "stall:12x" give -1. */
    size_t len = strlen (name);
    char* end = NULL;
    long value;

    if (strncmp (text, name, len) != 0 || text[len] != ':' || text[len + 1] == '\0')
        return -1;

    value = strtol (text + len + 1, &end, 10);
    /* A negative number comes back as itself, so the callers' ">= 0" test rejects "stall:-3" too. */
    return *end == '\0' ? value : -1;
}

int dfu_model_set_fault (struct dfu_model* device, const char* text)
{
    /* Positional, in field order: open, stall, errwrite, unplug, cutoff, cutoff_broken, slowerase,
       reset, manifest, hold_erase. Each successful call therefore replaces all earlier faults with
       exactly one. */
    struct dfu_model_faults f = { 0, -1, -1, -1, -1, 0, 0, DFU_MODEL_RESET_SAME, DFU_MODEL_MANIFEST_TOLERANT, 0 };

    if (text == NULL || *text == '\0')
        ;
    else if (strcmp (text, "open") == 0)
        f.open = 1;
    else if (strcmp (text, "resetnotfound") == 0)
        f.reset = DFU_MODEL_RESET_GONE;
    else if (strcmp (text, "resetnodevice") == 0)
        f.reset = DFU_MODEL_RESET_SEEN_GONE;
    else if (strcmp (text, "waitreset") == 0)
    {
        /* Not being manifestation tolerant also makes the later reset answer DFU_MODEL_GONE. */
        f.manifest = DFU_MODEL_MANIFEST_WAIT_RESET;
        f.reset = DFU_MODEL_RESET_GONE;
    }
    else if (strcmp (text, "manifesterror") == 0)
        f.manifest = DFU_MODEL_MANIFEST_ERROR;
    else if (strcmp (text, "holderase") == 0)
        f.hold_erase = 1;
    else if ((f.stall_block = faultArgument (text, "stall")) >= 0)
        ;
    else if ((f.errwrite_block = faultArgument (text, "errwrite")) >= 0)
        ;
    else if ((f.unplug_block = faultArgument (text, "unplug")) >= 0)
        ;
    else if ((f.cutoff_block = faultArgument (text, "cutoff")) >= 0)
        ;
    else if ((f.cutoff_block = faultArgument (text, "cutoffio")) >= 0)
        f.cutoff_broken = 1;
    else if ((f.slowerase_ms = faultArgument (text, "slowerase")) >= 0)
        ;
    else
        return -1;

    /* The faults change only on success; bmAttributes depends on the manifest fault, so the
       descriptors are rebuilt. */
    device->faults = f;
    makeDescriptors (device);
    return 0;
}

/*==============================================================================*/
static int fileExists (const struct dfu_model* device, const char* name)
{
    char path[1100];
    pathFor (device, path, sizeof (path), name);
    return access (path, F_OK) == 0;
}

/* Opens, appends and closes on every call, so lines from successive host processes pile up in
   order; if the open fails, the line is dropped without a word. */
static void appendLine (const struct dfu_model* device, const char* name, const char* format, va_list args)
{
    char path[1100];
    FILE* f;

    pathFor (device, path, sizeof (path), name);

    if ((f = fopen (path, "a")) == NULL)
        return;

    vfprintf (f, format, args);
    fprintf (f, " device=%s\n", device->name);
    fclose (f);
}

void dfu_model_log (const struct dfu_model* device, const char* format, ...)
{
    va_list args;
    va_start (args, format);
    appendLine (device, "log", format, args);
    va_end (args);
}

int dfu_model_present (const struct dfu_model* device)
{
    return fileExists (device, "present");
}

/* Append mode creates the file if needed and leaves an existing one as it is. */
void dfu_model_plug_in (const struct dfu_model* device)
{
    char path[1100];
    FILE* f;

    pathFor (device, path, sizeof (path), "present");

    if ((f = fopen (path, "a")) != NULL)
        fclose (f);
}

void dfu_model_note_open (const struct dfu_model* device, int address)
{
    dfu_model_log (device, "OPEN %04x:%04x devnum=%d", device->id.vendor, device->id.product, address);
}

/* The state a just-plugged device starts in: dfuIDLE, status 0, and no block expected. */
static void freshState (struct dfu_model_state* s)
{
    memset (s, 0, sizeof (*s));
    s->state = dfuIDLE;
    s->next_block = -1;
}

/* Runs before every class request. A missing state file, as after plug-in or unplug, or an
   unreadable or out-of-range one, gives the fresh state. */
static void loadState (struct dfu_model* device)
{
    struct dfu_model_state* s = &device->dfu;
    char path[1100];
    FILE* f;

    freshState (s);
    pathFor (device, path, sizeof (path), "state");

    if ((f = fopen (path, "r")) == NULL)
        return;

    /* The seven numbers in saveState's order; the state name on the second line is never read. */
    if (fscanf (f, "%d %d %ld %d %ld %lld %ld", &s->state, &s->status, &s->upload_offset,
                &s->pending_status, &s->pending_poll_ms, &s->busy_until_ms, &s->next_block) != 7
        || s->state < dfuIDLE || s->state > dfuERROR)
    {
        freshState (s);
    }

    fclose (f);
}

/* Written to a temporary file and renamed, so a killed run never leaves half a state. */
static void saveState (const struct dfu_model* device)
{
    const struct dfu_model_state* s = &device->dfu;
    char path[1100], temp[1100 + 32];
    FILE* f;

    pathFor (device, path, sizeof (path), "state");
    /* The temporary name adds the process id, so two processes saving at once do not write the
       same file. */
    snprintf (temp, sizeof (temp), "%s.%ld", path, (long) getpid());

    if ((f = fopen (temp, "w")) == NULL)
        return;

    /* Writes the seven numbers loadState reads, then the state name as a second line. */
    fprintf (f, "%d %d %ld %d %ld %lld %ld\n%s\n", s->state, s->status, s->upload_offset,
             s->pending_status, s->pending_poll_ms, s->busy_until_ms, s->next_block,
             stateNames[s->state]);
    fclose (f);
    rename (temp, path);
}

/* A size of 0 with truncate set just empties the file, which dnload does on the first block of a
   download. */
static void writeReceived (const struct dfu_model* device, const unsigned char* data, size_t size, int truncate)
{
    char path[1100];
    FILE* f;

    pathFor (device, path, sizeof (path), "received");

    if ((f = fopen (path, truncate ? "wb" : "ab")) == NULL)
        return;

    fwrite (data, 1, size, f);
    fclose (f);
}

unsigned char dfu_model_flash_byte (long i)
{
    /* A fixed function of the offset. For i = 0x0102: 0x102 ^ 7 ^ 0 = 0x105, masked to 0x05. */
    return (unsigned char) ((i ^ ((i >> 8) * 7) ^ ((i >> 16) * 13)) & 0xff);
}

/* The present and state files go: the device is off the bus. */
static void unplug (const struct dfu_model* device)
{
    /* Removing the state file as well means the next plug-in starts in dfuIDLE. */
    char path[1100];

    pathFor (device, path, sizeof (path), "present");
    unlink (path);
    pathFor (device, path, sizeof (path), "state");
    unlink (path);
}

/*==============================================================================*/
/* An unexpected request: the device stalls it and enters dfuERROR. */
static int stall (struct dfu_model* device)
{
    /* When the device is already in dfuERROR, the first error's status, such as errWRITE, is kept. */
    if (device->dfu.state != dfuERROR)
        device->dfu.status = errSTALLEDPKT;

    device->dfu.state = dfuERROR;
    return DFU_MODEL_STALL;
}

static int dnload (struct dfu_model* device, uint16_t block, const unsigned char* data, uint16_t length)
{
    struct dfu_model_state* s = &device->dfu;

    /* The size is checked before anything else, including the zero-length end-of-download case. */
    if (length > device->id.transfer_size)
        return stall (device);

    if (length == 0)
    {
        /* A zero-length block ends a download only after at least one block was taken; straight
           from dfuIDLE it stalls. */
        if (s->state != dfuDNLOAD_IDLE)
            return stall (device);

        s->state = dfuMANIFEST_SYNC;
        s->next_block = -1;
        return 0;
    }

    if (s->state != dfuIDLE && s->state != dfuDNLOAD_IDLE)
        return stall (device);

    /* From dfuIDLE, any block number starts a download and empties received; later blocks must
       carry next_block. */
    if (s->state == dfuIDLE)
        writeReceived (device, data, 0, 1);
    else if (block != s->next_block)
        return stall (device);      /* a block went missing on the way */

    /* The faults are checked only after the sequence check, so a block arriving out of order
       stalls before any of them fires. */
    if (device->faults.stall_block == block)
        return stall (device);

    if (device->faults.unplug_block == block)
    {
        unplug (device);
        return DFU_MODEL_ABSENT;
    }

    /* The block is acknowledged with its length, but the device is gone. cut_off lives only in
       this struct, not in the store, so only this process's next request can be broken off. */
    if (device->faults.cutoff_block == block)
    {
        unplug (device);            /* the block is taken, never written */
        device->cut_off = device->faults.cutoff_broken;
        return length;
    }

    /* Nothing is written; the error shows up at the next GETSTATUS, which moves to dfuERROR. */
    if (device->faults.errwrite_block == block)
        s->pending_status = errWRITE;      /* the block is lost */
    else
        writeReceived (device, data, length, 0);

    /* Busy time follows only block 0; slowerase takes precedence over holderase. */
    if (block == 0 && device->faults.slowerase_ms > 0)
        s->pending_poll_ms = device->faults.slowerase_ms;
    else if (block == 0 && device->faults.hold_erase)
        s->pending_poll_ms = holdPollMs;

    /* Wraps like the 16-bit wValue it must match: after block 65535 the next expected block is 0. */
    s->next_block = (block + 1) & 0xffff;
    s->state = dfuDNLOAD_SYNC;
    return length;
}

static int upload (struct dfu_model* device, unsigned char* data, uint16_t length)
{
    struct dfu_model_state* s = &device->dfu;
    long n, i;

    /* The state is saved before the delay, so a host killed during the sleep leaves the state file
       in dfuUPLOAD-IDLE. */
    if (s->state == dfuIDLE)
    {
        /* The device takes the request at once; a host that dies while it waits for the
           data leaves it mid-upload. */
        s->upload_offset = 0;
        s->state = dfuUPLOAD_IDLE;
        saveState (device);
    }
    else if (s->state != dfuUPLOAD_IDLE)
    {
        return stall (device);
    }

    if (device->upload_delay_ms > 0)
        sleepMs (device->upload_delay_ms);

    /* With flash 262144, offset 261120 and length 1024: n is 1024 and the upload stays open. The
       next call gets n = 0, which is short, so it returns 0 and goes back to dfuIDLE. The clamp at
       0 covers an offset past flash_size. */
    n = device->flash_size - s->upload_offset;
    n = n < length ? n : length;
    n = n > 0 ? n : 0;

    for (i = 0; i < n; ++i)
        data[i] = dfu_model_flash_byte (s->upload_offset + i);

    s->upload_offset += n;
    s->state = n < length ? dfuIDLE : dfuUPLOAD_IDLE;   /* a short frame ends the upload */
    return (int) n;
}

static int getStatus (struct dfu_model* device, unsigned char* data, uint16_t length)
{
    struct dfu_model_state* s = &device->dfu;
    long poll = 0;

    if (length < 6)
        return stall (device);

    /* GETSTATUS is what moves the download on: after a block, a pending error wins over a pending
       busy time. */
    if (s->state == dfuDNLOAD_SYNC)
    {
        if (s->pending_status != statusOK)
        {
            s->state = dfuERROR;
            s->status = s->pending_status;
            s->pending_status = statusOK;
        }
        else if (s->pending_poll_ms > 0)
        {
            s->state = dfuDNBUSY;
            poll = s->pending_poll_ms;
            /* busy_until_ms is saved with the state, so a later request, even from another
               process, measures the same deadline. */
            s->busy_until_ms = nowMs() + poll;
            s->pending_poll_ms = 0;
        }
        else
        {
            s->state = dfuDNLOAD_IDLE;
        }
    }
    else if (s->state == dfuDNBUSY)
    {
        /* Reports the time left as the poll timeout. */
        poll = (long) (s->busy_until_ms - nowMs());

        /* Only after block 0 (next_block is 1) and only while the store holds hold-erase: each
           expiry adds another 100 ms. Deleting the file lets the next GETSTATUS end the busy time. */
        if (poll <= 0 && s->next_block == 1 && device->faults.hold_erase && fileExists (device, "hold-erase"))
        {
            poll = holdPollMs;
            s->busy_until_ms = nowMs() + poll;
        }
        else if (poll <= 0)
        {
            poll = 0;
            s->state = dfuDNLOAD_IDLE;
        }
    }
    else if (s->state == dfuMANIFEST_SYNC)
    {
        switch (device->faults.manifest)
        {
            case DFU_MODEL_MANIFEST_WAIT_RESET:
                /* The next GETSTATUS moves to dfuMANIFEST-WAIT-RESET, and the device stays there,
                   since GETSTATUS changes nothing further. */
                s->state = dfuMANIFEST;         /* reported once, then it waits for the reset */
                poll = 10;
                break;

            case DFU_MODEL_MANIFEST_ERROR:
                s->state = dfuERROR;
                s->status = errVERIFY;
                break;

            default:
                s->state = dfuIDLE;             /* manifestation is instant and tolerant */
                break;
        }
    }
    else if (s->state == dfuMANIFEST)
    {
        s->state = dfuMANIFEST_WAIT_RESET;
    }

    /* Six bytes: bStatus, a 24-bit poll timeout low byte first (1000 ms gives 0xe8, 0x03, 0x00),
       bState, then 0 for iString. */
    data[0] = (unsigned char) s->status;
    data[1] = (unsigned char) (poll & 0xff);
    data[2] = (unsigned char) ((poll >> 8) & 0xff);
    data[3] = (unsigned char) ((poll >> 16) & 0xff);
    data[4] = (unsigned char) s->state;
    data[5] = 0;
    return 6;
}

static int classRequest (struct dfu_model* device, uint8_t request, uint16_t value,
                         unsigned char* data, uint16_t length)
{
    struct dfu_model_state* s = &device->dfu;

    switch (request)
    {
        case DFU_DETACH:
            /* No state changes; a later dfu_model_reset is what takes the device out of DFU mode. */
            return 0;   /* accepted; the host resets the bus next */

        case DFU_DNLOAD:
            /* wValue carries the block number. */
            return dnload (device, value, data, length);

        case DFU_UPLOAD:
            return upload (device, data, length);

        case DFU_GETSTATUS:
            return getStatus (device, data, length);

        case DFU_CLRSTATUS:
            /* CLRSTATUS is accepted only in dfuERROR. */
            if (s->state != dfuERROR)
                return stall (device);

            s->state = dfuIDLE;
            s->status = statusOK;
            return 0;

        case DFU_GETSTATE:
            if (length < 1)
                return stall (device);

            data[0] = (unsigned char) s->state;
            return 1;

        case DFU_ABORT:
            /* Refused while busy, manifesting or in error. Otherwise it drops any pending error or
               busy time and the expected block number; upload_offset is reset when the next upload
               starts from dfuIDLE. */
            if (s->state == dfuERROR || s->state == dfuDNBUSY || s->state == dfuMANIFEST)
                return stall (device);

            s->state = dfuIDLE;
            s->pending_status = statusOK;
            s->pending_poll_ms = 0;
            s->next_block = -1;
            return 0;

        default:
            return stall (device);
    }
}

static int copyOut (unsigned char* data, uint16_t length, const unsigned char* src, int size)
{
    /* Never more than the host's wLength: a 9-byte request for the 27-byte configuration gets its
       first 9 bytes. */
    int n = size < length ? size : length;
    memcpy (data, src, (size_t) n);
    return n;
}

static int getDescriptor (const struct dfu_model* device, uint16_t value, unsigned char* data, uint16_t length)
{
    /* Slot 0 is NULL because string index 0 is answered with the language table instead. */
    const char* const strings[] = { NULL, device->id.manufacturer, device->id.product_name,
                                    device->id.serial, device->id.interface_name };
    int type = value >> 8, index = value & 0xff;
    unsigned char buffer[128];
    const char* text;
    int i, n;

    switch (type)
    {
        case DT_DEVICE:
            return copyOut (data, length, device->device_descriptor, DFU_MODEL_DEVICE_DESCRIPTOR_SIZE);

        case DT_CONFIG:
            if (index != 0)
                return DFU_MODEL_STALL;

            return copyOut (data, length, device->config_descriptor, DFU_MODEL_CONFIG_DESCRIPTOR_SIZE);

        case DT_DFU_FUNCTIONAL:
            return copyOut (data, length, device->config_descriptor + DFU_MODEL_FUNCTIONAL_OFFSET,
                            DFU_MODEL_FUNCTIONAL_SIZE);

        case DT_STRING:
            if (index == 0)
            {
                const unsigned char langs[] = { 4, DT_STRING, 0x09, 0x04 };
                return copyOut (data, length, langs, 4);
            }

            /* Only indices 1 to 4 name a string; any other stalls. */
            if (index >= (int) (sizeof (strings) / sizeof (strings[0])) || strings[index] == NULL)
                return DFU_MODEL_STALL;

            text = strings[index];
            n = (int) strlen (text);
            /* Capped at 63 characters, so bLength is at most 2 + 2 * 63 = 128, the buffer's size.
               Each character takes two bytes, the second 0: "ZQ" gives bLength 6. */
            n = n < 63 ? n : 63;

            buffer[0] = (unsigned char) (2 + 2 * n);
            buffer[1] = DT_STRING;

            for (i = 0; i < n; ++i)
            {
                buffer[2 + 2 * i] = (unsigned char) text[i];
                buffer[3 + 2 * i] = 0;
            }

            return copyOut (data, length, buffer, buffer[0]);

        default:
            return DFU_MODEL_STALL;
    }
}

/* Leaves the DFU state alone: an unknown request returns a stall without entering dfuERROR. */
static int standardRequest (const struct dfu_model* device, uint8_t requestType, uint8_t request,
                            uint16_t value, unsigned char* data, uint16_t length)
{
    const int in = (requestType & DIR_IN) != 0;

    if (in && request == GET_DESCRIPTOR)
        return getDescriptor (device, value, data, length);

    if (in && request == GET_STATUS && length >= 2)
    {
        data[0] = data[1] = 0;
        return 2;
    }

    if (in && request == GET_CONFIGURATION && length >= 1)
    {
        data[0] = 1;
        return 1;
    }

    /* Accepted with no effect; the device has only one configuration and interface. */
    if (! in && (request == SET_CONFIGURATION || request == SET_INTERFACE))
        return 0;

    return DFU_MODEL_STALL;
}

static const char* requestName (uint8_t requestType, uint8_t request)
{
    static const char* const dfuNames[] =
    {
        "DETACH", "DNLOAD", "UPLOAD", "GETSTATUS", "CLRSTATUS", "GETSTATE", "ABORT"
    };

    /* request is unsigned, so the bound alone keeps the index within the seven names. */
    if ((requestType & TYPE_MASK) == TYPE_CLASS && request <= DFU_ABORT)
        return dfuNames[request];

    if ((requestType & TYPE_MASK) == TYPE_STANDARD && request == GET_DESCRIPTOR)
        return "GET_DESCRIPTOR";

    return "OTHER";
}

int dfu_model_control (struct dfu_model* device, uint8_t requestType, uint8_t request,
                       uint16_t value, uint16_t index, unsigned char* data, uint16_t length)
{
    int result;

    /* Checked before presence because the cutoff already removed the present file. Clearing the
       flag gives DFU_MODEL_CUT_OFF to one request only; later ones get DFU_MODEL_ABSENT. */
    if (device->cut_off)
    {
        device->cut_off = 0;
        dfu_model_log (device, "request 0x%02x/%u broken off: the device went", requestType, request);
        return DFU_MODEL_CUT_OFF;
    }

    if (! dfu_model_present (device))
        return DFU_MODEL_ABSENT;

    /* The state is read again on every request, so successive processes continue one another's
       downloads. */
    loadState (device);

    if ((requestType & TYPE_MASK) == TYPE_CLASS
        && (requestType & RECIPIENT_MASK) == RECIPIENT_INTERFACE && index == 0)
    {
        result = classRequest (device, request, value, data, length);

        /* Saving after an unplug would recreate the state file that unplug just removed. */
        if (dfu_model_present (device))     /* not when the request unplugged it */
            saveState (device);
    }
    else if ((requestType & TYPE_MASK) == TYPE_STANDARD)
    {
        /* No save: standard requests never change the DFU state. */
        result = standardRequest (device, requestType, request, value, data, length);
    }
    else
    {
        /* For example, a class request to interface 1: it stalls, enters dfuERROR, and that state
           is saved. */
        result = stall (device);
        saveState (device);
    }

    /* Logged after dispatch, so the line shows the state the request left behind. */
    dfu_model_log (device, "%s type=0x%02x req=%u wValue=%u wLength=%u result=%d%s state=%s status=%d",
                   requestName (requestType, request), requestType, request, value, length, result,
                   result == DFU_MODEL_STALL ? " stall" : "", stateNames[device->dfu.state],
                   device->dfu.status);
    return result;
}

int dfu_model_reset (struct dfu_model* device)
{
    char path[1100];
    FILE* f;

    if (! dfu_model_present (device))
        return DFU_MODEL_ABSENT;

    /* Unplugging first removes present and state, so until dfu_model_plug_in runs again, requests
       answer DFU_MODEL_ABSENT. */
    unplug (device);
    pathFor (device, path, sizeof (path), "reset");

    if ((f = fopen (path, "a")) != NULL)
    {
        fprintf (f, "reset\n");
        fclose (f);
    }

    /* Only the return value and log line change with the fault; the files end up the same in every
       case. */
    switch (device->faults.reset)
    {
        case DFU_MODEL_RESET_GONE:
            dfu_model_log (device, "RESET result=gone (device left DFU mode with other descriptors)");
            return DFU_MODEL_GONE;

        case DFU_MODEL_RESET_SEEN_GONE:
            dfu_model_log (device, "RESET result=seen-gone (device left DFU mode; the host saw it go)");
            return DFU_MODEL_SEEN_GONE;

        default:
            dfu_model_log (device, "RESET result=0 (device left DFU mode)");
            return 0;
    }
}
