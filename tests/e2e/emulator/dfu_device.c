/* Emulates a DFU device whose whole state is kept in files under ZEM_EMU_DIR, so that each control
   request can come from a separate process. dfu_emu_control is the entry point. It answers
   no-device while the present file is missing; otherwise it reloads the state file into the global
   dev, sends class requests for interface 0 through the DFU state machine (dnload, upload,
   getStatus and the rest), answers standard requests from the fixed descriptors, saves after class
   requests and stalls, and appends one log line. Downloaded blocks go to the received file,
   uploads are generated by flashByte, ZEM_EMU_FAULT injects stalls, lost blocks, slow erase or
   open failure, and dfu_emu_reset removes present and state. */
#define _POSIX_C_SOURCE 200809L

#include "dfu_device.h"

#include <libusb.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* DFU 1.1 states and status codes. */
enum
{
    /* Numbered from 0 in this order, so each value is both the state byte that GETSTATUS and
       GETSTATE report and an index into stateNames. */
    appIDLE, appDETACH, dfuIDLE, dfuDNLOAD_SYNC, dfuDNBUSY, dfuDNLOAD_IDLE, dfuMANIFEST_SYNC,
    dfuMANIFEST, dfuMANIFEST_WAIT_RESET, dfuUPLOAD_IDLE, dfuERROR
};

enum
{
    statusOK = 0x00,
    errWRITE = 0x03,
    errSTALLEDPKT = 0x0f
};

enum
{
    /* Numbered from 0 in this order; classRequest switches on them and requestName indexes its
       table by them, so the order matters. */
    DFU_DETACH, DFU_DNLOAD, DFU_UPLOAD, DFU_GETSTATUS, DFU_CLRSTATUS, DFU_GETSTATE, DFU_ABORT
};

/* Largest DNLOAD block accepted, the same size the functional descriptor below advertises; dnload
   stalls anything longer. */
enum { TRANSFER_SIZE = 1024 };

const unsigned char dfu_device_descriptor[DEVICE_DESCRIPTOR_SIZE] =
{
    18, LIBUSB_DT_DEVICE, 0x00, 0x02,   /* bcdUSB 2.00 */
    0, 0, 0, 64,                         /* class, subclass, protocol, bMaxPacketSize0 */
    0x31, 0x7f, 0x49, 0x00,              /* 7f31:0049 */
    0x00, 0x01,                          /* bcdDevice 1.00 */
    1, 2, 3,                             /* manufacturer, product, serial */
    1                                    /* bNumConfigurations */
};

const unsigned char dfu_config_descriptor[CONFIG_DESCRIPTOR_SIZE] =
{
    9, LIBUSB_DT_CONFIG, CONFIG_DESCRIPTOR_SIZE, 0, 1, 1, 0, 0x80, 50,
    9, LIBUSB_DT_INTERFACE, 0, 0, 0, 0xfe, 1, 2, 4,   /* DFU mode, "Internal Flash" */
    9, 0x21, 0x0f, 0xe8, 0x03, 0x00, 0x04, 0x10, 0x01 /* dnload|upload|tolerant|detach, 1000 ms, 1024, 1.1 */
};

/* Index 0 is never read, because getDescriptor answers string index 0 with the language table
   before it looks here. */
static const char* const strings[] = { NULL, "ZQ", "ZEM Drum DFU", "0001", "Internal Flash" };

/* Must stay in step with the state enum, since saveState and the log line index it by dev.state. */
static const char* const stateNames[] =
{
    "appIDLE", "appDETACH", "dfuIDLE", "dfuDNLOAD-SYNC", "dfuDNBUSY", "dfuDNLOAD-IDLE",
    "dfuMANIFEST-SYNC", "dfuMANIFEST", "dfuMANIFEST-WAIT-RESET", "dfuUPLOAD-IDLE", "dfuERROR"
};

/* What survives between runs. */
struct DeviceState
{
    /* After loadState this always lies between dfuIDLE and dfuERROR. */
    int state;
    /* Error status kept until CLRSTATUS. stall writes it only on entering dfuERROR, so the first
       cause is the one that stays. */
    int status;
    /* Next flash offset an UPLOAD frame reads; it restarts at 0 when an upload begins from
       dfuIDLE. */
    long uploadOffset;
    int pendingStatus;      /* reported by the next GETSTATUS after a block */
    long pendingPollMs;     /* likewise: the next GETSTATUS reports dfuDNBUSY this long */
    long long busyUntilMs;  /* end of the current dfuDNBUSY, monotonic clock */
};

/* Reloaded from the state file on every dfu_emu_control call and written back after class
   requests, so nothing relies on its value between calls. */
static struct DeviceState dev;

/*==============================================================================*/
static const char* emuDir (void)
{
    return getenv ("ZEM_EMU_DIR");
}

static void pathFor (char* out, size_t size, const char* name)
{
    snprintf (out, size, "%s/%s", emuDir(), name);
}

static long envLong (const char* name, long fallback)
{
    const char* text = getenv (name);
    char* end = NULL;
    long value;

    if (text == NULL || *text == '\0')
        return fallback;

    value = strtol (text, &end, 10);
    /* The whole text must be a non-negative decimal: "250" gives 250, while "250ms" or "-5" give
       the fallback. */
    return (*end == '\0' && value >= 0) ? value : fallback;
}

/* Reads ZEM_EMU_FAULT "name:N"; returns N when the name matches, else -1. */
static long faultArg (const char* name)
{
    const char* fault = getenv ("ZEM_EMU_FAULT");
    size_t len = strlen (name);

    /* The name must be followed by a colon. With name "stall", "stall:3" gives 3, but "stalls:3"
       or plain "stall" give -1. Block numbers are unsigned, so -1 never matches one and an unset
       fault never fires. */
    if (fault == NULL || strncmp (fault, name, len) != 0 || fault[len] != ':')
        return -1;

    return strtol (fault + len + 1, NULL, 10);
}

static long long nowMs (void)
{
    struct timespec ts;
    clock_gettime (CLOCK_MONOTONIC, &ts);
    /* CLOCK_MONOTONIC is system-wide, so a deadline saved by one run can be compared by the next. */
    return (long long) ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static void sleepMs (long ms)
{
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep (&ts, NULL);
}

static int fileExists (const char* name)
{
    char path[4096];
    pathFor (path, sizeof (path), name);
    return access (path, F_OK) == 0;
}

void dfu_emu_log (const char* format, ...)
{
    char path[4096];
    FILE* f;
    va_list args;

    pathFor (path, sizeof (path), "log");

    /* A log that cannot be opened is skipped without error. Each call opens and closes the file,
       so lines from separate runs append in order. */
    if ((f = fopen (path, "a")) == NULL)
        return;

    va_start (args, format);
    vfprintf (f, format, args);
    va_end (args);
    fputc ('\n', f);
    fclose (f);
}

/*==============================================================================*/
static void loadState (void)
{
    char path[4096];
    FILE* f;

    /* A missing file means a fresh device: dfuIDLE with every other field zero. */
    memset (&dev, 0, sizeof (dev));
    dev.state = dfuIDLE;

    pathFor (path, sizeof (path), "state");

    if ((f = fopen (path, "r")) == NULL)
        return;

    /* A short read or a stored state outside dfuIDLE..dfuERROR also resets to a fresh device,
       which keeps stateNames[dev.state] in range. */
    if (fscanf (f, "%d %d %ld %d %ld %lld", &dev.state, &dev.status, &dev.uploadOffset,
                &dev.pendingStatus, &dev.pendingPollMs, &dev.busyUntilMs) != 6
        || dev.state < dfuIDLE || dev.state > dfuERROR)
    {
        memset (&dev, 0, sizeof (dev));
        dev.state = dfuIDLE;
    }

    fclose (f);
}

/* Written to a temporary file and renamed, so a killed run never leaves half a state. */
static void saveState (void)
{
    char path[4096], temp[4096 + 32];
    FILE* f;

    pathFor (path, sizeof (path), "state");
    /* The temporary name carries the process id, so two processes saving at once never write the
       same temporary file. */
    snprintf (temp, sizeof (temp), "%s.%ld", path, (long) getpid());

    if ((f = fopen (temp, "w")) == NULL)
        return;

    /* The second line, the state's name, is for people reading the file; loadState reads only the
       six numbers before it. */
    fprintf (f, "%d %d %ld %d %ld %lld\n%s\n", dev.state, dev.status, dev.uploadOffset,
             dev.pendingStatus, dev.pendingPollMs, dev.busyUntilMs, stateNames[dev.state]);
    fclose (f);
    /* The POSIX rename replaces the old state file in one step. */
    rename (temp, path);
}

static void writeReceived (const unsigned char* data, size_t size, int truncate)
{
    char path[4096];
    FILE* f;

    pathFor (path, sizeof (path), "received");

    /* A true truncate starts a fresh file; dnload uses it with size 0 at the first block of a
       download. Otherwise bytes are appended. */
    if ((f = fopen (path, truncate ? "wb" : "ab")) == NULL)
        return;

    fwrite (data, 1, size, f);
    fclose (f);
}

static unsigned char flashByte (long i)
{
    /* The byte depends only on its offset, so uploaded content can be predicted. For example,
       offset 256 gives 256 ^ 7 = 263, masked to 7. */
    return (unsigned char) ((i ^ ((i >> 8) * 7) ^ ((i >> 16) * 13)) & 0xff);
}

/*==============================================================================*/
int dfu_emu_check_env (void)
{
    /* The value must be non-empty, because every file path is built from it. */
    if (emuDir() != NULL && *emuDir() != '\0')
        return 0;

    fprintf (stderr, "zem_dfu_emulator: ZEM_EMU_DIR is not set\n");
    return -1;
}

int dfu_emu_present (void)
{
    return fileExists ("present");
}

int dfu_emu_open_fails (void)
{
    const char* fault = getenv ("ZEM_EMU_FAULT");
    /* Needs an exact match, unlike the name:N form that faultArg parses. */
    return fault != NULL && strcmp (fault, "open") == 0;
}

/* An unexpected request: the device stalls it and enters dfuERROR. */
static int stall (void)
{
    /* When already in dfuERROR the earlier status is kept, so an errWRITE is not replaced by a
       later stall. */
    if (dev.state != dfuERROR)
        dev.status = errSTALLEDPKT;

    dev.state = dfuERROR;
    return LIBUSB_ERROR_PIPE;
}

static int dnload (uint16_t block, const unsigned char* data, uint16_t length)
{
    /* Over-long blocks stall whatever the state. */
    if (length > TRANSFER_SIZE)
        return stall();

    /* A zero-length DNLOAD ends the download. It is allowed only once at least one block was
       accepted (dfuDNLOAD_IDLE), and the next GETSTATUS completes manifestation. */
    if (length == 0)
    {
        if (dev.state != dfuDNLOAD_IDLE)
            return stall();

        dev.state = dfuMANIFEST_SYNC;
        return 0;
    }

    if (dev.state != dfuIDLE && dev.state != dfuDNLOAD_IDLE)
        return stall();

    /* The first block of a download empties the received file, so each download replaces the data
       of the one before. */
    if (dev.state == dfuIDLE)
        writeReceived (data, 0, 1);

    /* Checked after the truncation, so stalling block 0 leaves received empty and the device in
       dfuERROR. */
    if (faultArg ("stall") == block)
        return stall();

    /* The DNLOAD itself still succeeds; the failure appears only at the next GETSTATUS. */
    if (faultArg ("errwrite") == block)
        dev.pendingStatus = errWRITE;      /* the block is lost */
    else
        writeReceived (data, length, 0);

    /* Only block 0 is delayed. ZEM_EMU_FAULT=slowerase:1500 makes the next GETSTATUS report
       dfuDNBUSY with a 1500 ms poll. */
    if (block == 0 && faultArg ("slowerase") > 0)
        dev.pendingPollMs = faultArg ("slowerase");

    dev.state = dfuDNLOAD_SYNC;
    return length;
}

static int upload (unsigned char* data, uint16_t length)
{
    /* Defaults are 262144 bytes of flash and no delay. */
    long flashSize = envLong ("ZEM_EMU_FLASH_SIZE", 262144);
    long delay = envLong ("ZEM_EMU_UPLOAD_DELAY_MS", 0);
    long n, i;

    if (dev.state == dfuIDLE)
    {
        /* The device takes the request at once; a host that dies while it waits for the
           data leaves it mid-upload. */
        dev.uploadOffset = 0;
        dev.state = dfuUPLOAD_IDLE;
        saveState();
    }
    else if (dev.state != dfuUPLOAD_IDLE)
    {
        return stall();
    }

    /* The delay comes after the state is saved, so a run killed here leaves dfuUPLOAD_IDLE on
       disk. */
    if (delay > 0)
        sleepMs (delay);

    /* Bytes left in flash, capped at the frame length and never negative; the offset can pass a
       flash size that changed between runs. */
    n = flashSize - dev.uploadOffset;
    n = n < length ? n : length;
    n = n > 0 ? n : 0;

    for (i = 0; i < n; ++i)
        data[i] = flashByte (dev.uploadOffset + i);

    dev.uploadOffset += n;
    /* With a flash size of 1500 and 1024-byte frames, the first frame returns 1024 and stays in
       dfuUPLOAD_IDLE; the second returns 476 and goes back to dfuIDLE. With 262144 bytes the frame
       after the last full one returns 0 and ends the upload. */
    dev.state = n < length ? dfuIDLE : dfuUPLOAD_IDLE;   /* a short frame ends the upload */
    return (int) n;
}

static int getStatus (unsigned char* data, uint16_t length)
{
    long poll = 0;

    /* The status reply is six bytes; a shorter buffer stalls. */
    if (length < 6)
        return stall();

    /* The first GETSTATUS after a block settles it: a pending error gives dfuERROR, a pending poll
       gives dfuDNBUSY, otherwise dfuDNLOAD_IDLE. */
    if (dev.state == dfuDNLOAD_SYNC)
    {
        if (dev.pendingStatus != statusOK)
        {
            dev.state = dfuERROR;
            dev.status = dev.pendingStatus;
            dev.pendingStatus = statusOK;
        }
        else if (dev.pendingPollMs > 0)
        {
            dev.state = dfuDNBUSY;
            poll = dev.pendingPollMs;
            /* The deadline goes into the state file, so a GETSTATUS from a later run can work out
               the time left. */
            dev.busyUntilMs = nowMs() + poll;
            dev.pendingPollMs = 0;
        }
        else
        {
            dev.state = dfuDNLOAD_IDLE;
        }
    }
    else if (dev.state == dfuDNBUSY)
    {
        /* Reports the milliseconds still left. Once the deadline has passed it reports 0 and moves
           on to dfuDNLOAD_IDLE. */
        poll = (long) (dev.busyUntilMs - nowMs());

        if (poll <= 0)
        {
            poll = 0;
            dev.state = dfuDNLOAD_IDLE;
        }
    }
    else if (dev.state == dfuMANIFEST_SYNC)
    {
        dev.state = dfuIDLE;    /* manifestation is instant and tolerant */
    }

    data[0] = (unsigned char) dev.status;
    /* bwPollTimeout is three bytes, little-endian. 1500 ms = 0x0005dc is sent as 0xdc, 0x05, 0x00. */
    data[1] = (unsigned char) (poll & 0xff);
    data[2] = (unsigned char) ((poll >> 8) & 0xff);
    data[3] = (unsigned char) ((poll >> 16) & 0xff);
    data[4] = (unsigned char) dev.state;
    data[5] = 0;
    return 6;
}

static int classRequest (uint8_t request, uint16_t value, unsigned char* data, uint16_t length)
{
    switch (request)
    {
        case DFU_DETACH:
            return 0;   /* accepted; the host resets the bus next */

        case DFU_DNLOAD:
            return dnload (value, data, length);

        case DFU_UPLOAD:
            return upload (data, length);

        case DFU_GETSTATUS:
            return getStatus (data, length);

        case DFU_CLRSTATUS:
            /* Allowed only from dfuERROR; it clears the status and returns to dfuIDLE. */
            if (dev.state != dfuERROR)
                return stall();

            dev.state = dfuIDLE;
            dev.status = statusOK;
            return 0;

        case DFU_GETSTATE:
            if (length < 1)
                return stall();

            data[0] = (unsigned char) dev.state;
            return 1;

        case DFU_ABORT:
            /* Refused in these three states. Anywhere else it returns to dfuIDLE and drops any
               pending error or poll, ending a download or upload in progress. */
            if (dev.state == dfuERROR || dev.state == dfuDNBUSY || dev.state == dfuMANIFEST)
                return stall();

            dev.state = dfuIDLE;
            dev.pendingStatus = statusOK;
            dev.pendingPollMs = 0;
            return 0;

        default:
            return stall();
    }
}

static int copyOut (unsigned char* data, uint16_t length, const unsigned char* src, int size)
{
    /* Truncates to the host's wLength, so a host asking for 9 bytes of the configuration gets only
       its header. */
    int n = size < length ? size : length;
    memcpy (data, src, (size_t) n);
    return n;
}

static int getDescriptor (uint16_t value, unsigned char* data, uint16_t length)
{
    /* wValue carries the descriptor type in its high byte and the index in its low byte. */
    int type = value >> 8, index = value & 0xff;
    unsigned char buffer[64];
    const char* text;
    int i, n;

    switch (type)
    {
        case LIBUSB_DT_DEVICE:
            return copyOut (data, length, dfu_device_descriptor, DEVICE_DESCRIPTOR_SIZE);

        case LIBUSB_DT_CONFIG:
            /* Only one configuration exists. */
            if (index != 0)
                return LIBUSB_ERROR_PIPE;

            return copyOut (data, length, dfu_config_descriptor, CONFIG_DESCRIPTOR_SIZE);

        case 0x21:
            /* Returns the nine bytes stored at DFU_FUNCTIONAL_OFFSET, the same bytes the
               configuration carries after its interface descriptor. */
            return copyOut (data, length, dfu_config_descriptor + DFU_FUNCTIONAL_OFFSET, DFU_FUNCTIONAL_SIZE);

        case LIBUSB_DT_STRING:
            if (index == 0)
            {
                /* The table lists one language, 0x0409, sent low byte first. */
                const unsigned char langs[] = { 4, LIBUSB_DT_STRING, 0x09, 0x04 };
                return copyOut (data, length, langs, 4);
            }

            /* Indices past the string table stall. */
            if (index >= (int) (sizeof (strings) / sizeof (strings[0])))
                return LIBUSB_ERROR_PIPE;

            text = strings[index];
            n = (int) strlen (text);

            /* Built as UTF-16LE, each character followed by a zero byte. "ZQ" becomes 6 bytes: 6,
               3, 'Z', 0, 'Q', 0. The longest string here has 14 characters and needs 30 of the 64
               bytes. */
            buffer[0] = (unsigned char) (2 + 2 * n);
            buffer[1] = LIBUSB_DT_STRING;

            for (i = 0; i < n; ++i)
            {
                buffer[2 + 2 * i] = (unsigned char) text[i];
                buffer[3 + 2 * i] = 0;
            }

            return copyOut (data, length, buffer, buffer[0]);

        default:
            return LIBUSB_ERROR_PIPE;
    }
}

static int standardRequest (uint8_t requestType, uint8_t request, uint16_t value,
                            unsigned char* data, uint16_t length)
{
    const int in = (requestType & LIBUSB_ENDPOINT_IN) != 0;

    if (in && request == LIBUSB_REQUEST_GET_DESCRIPTOR)
        return getDescriptor (value, data, length);

    /* The device status is two zero bytes; a shorter buffer falls through to a pipe error. */
    if (in && request == LIBUSB_REQUEST_GET_STATUS && length >= 2)
    {
        data[0] = data[1] = 0;
        return 2;
    }

    if (in && request == LIBUSB_REQUEST_GET_CONFIGURATION && length >= 1)
    {
        /* Matches the bConfigurationValue of 1 in the configuration descriptor. */
        data[0] = 1;
        return 1;
    }

    /* Accepted without checking the values, and nothing changes. */
    if (! in && (request == LIBUSB_REQUEST_SET_CONFIGURATION || request == LIBUSB_REQUEST_SET_INTERFACE))
        return 0;

    return LIBUSB_ERROR_PIPE;
}

static const char* requestName (uint8_t requestType, uint8_t request)
{
    static const char* const dfuNames[] =
    {
        "DETACH", "DNLOAD", "UPLOAD", "GETSTATUS", "CLRSTATUS", "GETSTATE", "ABORT"
    };

    /* Bits 5 and 6 of bmRequestType select standard, class or vendor. */
    if ((requestType & 0x60) == LIBUSB_REQUEST_TYPE_CLASS && request <= DFU_ABORT)
        return dfuNames[request];

    if ((requestType & 0x60) == LIBUSB_REQUEST_TYPE_STANDARD && request == LIBUSB_REQUEST_GET_DESCRIPTOR)
        return "GET_DESCRIPTOR";

    return "OTHER";
}

int dfu_emu_control (uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                     unsigned char* data, uint16_t length)
{
    int result;

    /* An absent device loads, saves and logs nothing. */
    if (! dfu_emu_present())
        return LIBUSB_ERROR_NO_DEVICE;

    loadState();

    /* Class requests count only when sent to interface 0; the recipient sits in the low five bits. */
    if ((requestType & 0x60) == LIBUSB_REQUEST_TYPE_CLASS
        && (requestType & 0x1f) == LIBUSB_RECIPIENT_INTERFACE && index == 0)
    {
        result = classRequest (request, value, data, length);
        saveState();
    }
    else if ((requestType & 0x60) == LIBUSB_REQUEST_TYPE_STANDARD)
    {
        /* Standard requests never change dev, so the state is not saved. */
        result = standardRequest (requestType, request, value, data, length);
    }
    else
    {
        /* Vendor requests, and class requests to other recipients, stall like unexpected DFU
           requests. */
        result = stall();
        saveState();
    }

    /* On failure, a space and libusb's error name follow the result number. */
    dfu_emu_log ("%s type=0x%02x req=%u wValue=%u wLength=%u result=%d%s%s state=%s status=%d",
                 requestName (requestType, request), requestType, request, value, length, result,
                 result < 0 ? " " : "", result < 0 ? libusb_error_name (result) : "",
                 stateNames[dev.state], dev.status);
    return result;
}

int dfu_emu_reset (void)
{
    char path[4096];
    FILE* f;

    /* A device that has already gone answers NOT_FOUND and writes nothing. */
    if (! dfu_emu_present())
        return LIBUSB_ERROR_NOT_FOUND;

    pathFor (path, sizeof (path), "present");
    /* Removing present hides the device; removing state makes its next appearance start fresh in
       dfuIDLE. */
    unlink (path);
    pathFor (path, sizeof (path), "state");
    unlink (path);

    pathFor (path, sizeof (path), "reset");

    /* Each reset appends one line, so the number of lines counts the resets. */
    if ((f = fopen (path, "a")) != NULL)
    {
        fprintf (f, "reset\n");
        fclose (f);
    }

    dfu_emu_log ("RESET result=0 (device left DFU mode)");
    return 0;
}
