/*
    The libusb-1.0 calls a DFU host makes, answered by emulated DFU devices (the model in
    tests/support/dfu-model). Loaded with LD_PRELOAD, these take the place of the real library's.

    The bus: the ZEM Drum (store $ZEM_EMU_DIR), and with ZEM_EMU_EXTRA=foreign, =zem or
    =foreign,zem also another product's DFU bootloader (0483:df11, store $ZEM_EMU_DIR/foreign)
    and/or a second ZEM Drum (store $ZEM_EMU_DIR/zem). Each is listed while its present file
    exists.
*/
#define _POSIX_C_SOURCE 200809L

#include "dfu_model.h"

#include <libusb.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* Opaque to callers and only allocated so libusb_init can hand back a pointer; the member is there
   because a C struct needs one. */
struct libusb_context
{
    int unused;
};

/* One device on the emulated bus. */
struct EmulatedDevice
{
    /* Holds the device's DFU behaviour and the file store it works in. */
    struct dfu_model model;
    /* Set by addDevice from the device's place on the bus. */
    uint8_t port;
    uint8_t address;
};

struct libusb_device
{
    /* libusb_unref_device frees this wrapper when the count reaches zero. The bus entry it points
       to is static and is never freed. */
    int refCount;
    struct EmulatedDevice* emulated;
};

struct libusb_device_handle
{
    /* Holds one reference on dev, taken in libusb_open and dropped in libusb_close. */
    libusb_device* dev;
};

enum
{
    BUS_NUMBER = 1,
    /* Room for the drum plus at most two extras. */
    MAX_DEVICES = 3
};

/* Identity given to the "foreign" extra; setUpBus sets its store and flash size. */
static const struct dfu_model_identity foreignBootloader =
{
    0x0483, 0xdf11, 2048, "Other Maker", "Other Bootloader", "F0000001", "Internal Flash"
};

static struct EmulatedDevice bus[MAX_DEVICES];
/* Number of filled bus entries; a nonzero value means setUpBus has already run. */
static int busSize = 0;

/*==============================================================================*/
static long envLong (const char* name, long fallback)
{
    const char* text = getenv (name);
    char* end = NULL;
    long value;

    if (text == NULL || *text == '\0')
        return fallback;

    value = strtol (text, &end, 10);
    /* Accepts only a non-negative decimal: "4096" gives 4096, while "4k" or "-1" give the
       fallback. */
    return (*end == '\0' && value >= 0) ? value : fallback;
}

static int addDevice (const char* name, const char* store, const struct dfu_model_identity* id)
{
    /* Has no bound check of its own; setUpBus checks busSize against MAX_DEVICES before adding
       each extra. The drum is always entry 0. */
    struct EmulatedDevice* d = &bus[busSize];

    /* A store directory that already exists is accepted. */
    if (mkdir (store, 0755) != 0 && errno != EEXIST)
    {
        fprintf (stderr, "zem_dfu_emulator: cannot make %s\n", store);
        return -1;
    }

    if (dfu_model_init (&d->model, name, store, id) != 0)
    {
        fprintf (stderr, "zem_dfu_emulator: path too long: %s\n", store);
        return -1;
    }

    /* Port is 4 plus the index and address is 7 plus it, so the drum is port 4, address 7 and the
       first extra port 5, address 8. The index advances only on success. */
    d->port = (uint8_t) (4 + busSize);
    d->address = (uint8_t) (7 + busSize);
    ++busSize;
    return 0;
}

/* The ZEM Drum's faults and settings come from the environment; the extras have none. */
static int setUpBus (void)
{
    const char* dir = getenv ("ZEM_EMU_DIR");
    const char* fault = getenv ("ZEM_EMU_FAULT");
    const char* extra = getenv ("ZEM_EMU_EXTRA");
    char store[1100], words[64];
    char* word;

    /* Runs once per process; later libusb_init calls reuse the bus. */
    if (busSize > 0)
        return 0;

    if (dir == NULL || *dir == '\0')
    {
        fprintf (stderr, "zem_dfu_emulator: ZEM_EMU_DIR is not set\n");
        return -1;
    }

    if (addDevice ("zem-drum", dir, &dfu_model_zem_drum) != 0)
        return -1;

    /* Faults apply only to the drum at entry 0. */
    if (dfu_model_set_fault (&bus[0].model, fault) != 0)
    {
        fprintf (stderr, "zem_dfu_emulator: unknown ZEM_EMU_FAULT '%s'\n", fault);
        /* Resetting busSize makes a later libusb_init start over instead of keeping a half-built
           bus. */
        busSize = 0;
        return -1;
    }

    /* A missing or invalid setting keeps the model's own flash size; the upload delay defaults to
       0. */
    bus[0].model.flash_size = envLong ("ZEM_EMU_FLASH_SIZE", bus[0].model.flash_size);
    bus[0].model.upload_delay_ms = envLong ("ZEM_EMU_UPLOAD_DELAY_MS", 0);

    /* Copied because strtok writes into the string it splits; values longer than 63 characters are
       cut short. */
    snprintf (words, sizeof (words), "%s", extra != NULL ? extra : "");

    for (word = strtok (words, ","); word != NULL; word = strtok (NULL, ","))
    {
        /* The second drum differs from the first only in its serial. */
        struct dfu_model_identity secondDrum = dfu_model_zem_drum;
        secondDrum.serial = "0002";
        snprintf (store, sizeof (store), "%s/%s", dir, word);

        /* Once busSize reaches MAX_DEVICES further words fail: "foreign,zem,zem" adds two extras
           and rejects the last word with the message below. */
        if (busSize < MAX_DEVICES && strcmp (word, "foreign") == 0
                && addDevice ("foreign", store, &foreignBootloader) == 0)
        {
            /* busSize - 1 is the entry addDevice has just filled. */
            bus[busSize - 1].model.flash_size = 65536;
            continue;
        }

        if (busSize < MAX_DEVICES && strcmp (word, "zem") == 0
                && addDevice ("zem-drum-2", store, &secondDrum) == 0)
            continue;

        fprintf (stderr, "zem_dfu_emulator: ZEM_EMU_EXTRA takes foreign and/or zem, not '%s'\n", word);
        /* Any unknown or surplus word discards the whole bus. */
        busSize = 0;
        return -1;
    }

    return 0;
}

static struct dfu_model* modelOf (libusb_device* dev)
{
    return &dev->emulated->model;
}

/* The model's answers as libusb's. */
static int toLibusb (int result)
{
    /* Any other value, such as a byte count or zero, passes through unchanged. */
    switch (result)
    {
        case DFU_MODEL_STALL:  return LIBUSB_ERROR_PIPE;
        case DFU_MODEL_ABSENT: return LIBUSB_ERROR_NO_DEVICE;
        case DFU_MODEL_CUT_OFF: return LIBUSB_ERROR_IO;
        default:               return result;
    }
}

/*==============================================================================*/
int LIBUSB_CALL libusb_init (libusb_context** ctx)
{
    /* A missing ZEM_EMU_DIR or a bad setting makes init fail with LIBUSB_ERROR_OTHER. */
    if (setUpBus() != 0)
        return LIBUSB_ERROR_OTHER;

    /* A NULL ctx means the default context, and nothing is allocated. */
    if (ctx != NULL)
    {
        *ctx = calloc (1, sizeof (libusb_context));

        if (*ctx == NULL)
            return LIBUSB_ERROR_NO_MEM;
    }

    return 0;
}

void LIBUSB_CALL libusb_exit (libusb_context* ctx)
{
    /* free(NULL) does nothing, so exiting the default context is harmless. */
    free (ctx);
}

int LIBUSB_CALL libusb_set_option (libusb_context* ctx, enum libusb_option option, ...)
{
    (void) ctx;
    (void) option;
    /* Every option is accepted and ignored. */
    return 0;
}

void LIBUSB_CALL libusb_set_debug (libusb_context* ctx, int level)
{
    (void) ctx;
    (void) level;
}

const struct libusb_version* LIBUSB_CALL libusb_get_version (void)
{
    static const struct libusb_version version = { 1, 0, 26, 11724, "", "zem dfu emulator" };    /* as Debian 12's */
    return &version;
}

int LIBUSB_CALL libusb_has_capability (uint32_t capability)
{
    (void) capability;
    /* Reports none of libusb's optional capabilities. */
    return 0;
}

const char* LIBUSB_CALL libusb_error_name (int code)
{
    switch (code)
    {
        case LIBUSB_SUCCESS:             return "LIBUSB_SUCCESS";
        case LIBUSB_ERROR_IO:            return "LIBUSB_ERROR_IO";
        case LIBUSB_ERROR_INVALID_PARAM: return "LIBUSB_ERROR_INVALID_PARAM";
        case LIBUSB_ERROR_ACCESS:        return "LIBUSB_ERROR_ACCESS";
        case LIBUSB_ERROR_NO_DEVICE:     return "LIBUSB_ERROR_NO_DEVICE";
        case LIBUSB_ERROR_NOT_FOUND:     return "LIBUSB_ERROR_NOT_FOUND";
        case LIBUSB_ERROR_BUSY:          return "LIBUSB_ERROR_BUSY";
        case LIBUSB_ERROR_TIMEOUT:       return "LIBUSB_ERROR_TIMEOUT";
        case LIBUSB_ERROR_OVERFLOW:      return "LIBUSB_ERROR_OVERFLOW";
        case LIBUSB_ERROR_PIPE:          return "LIBUSB_ERROR_PIPE";
        case LIBUSB_ERROR_INTERRUPTED:   return "LIBUSB_ERROR_INTERRUPTED";
        case LIBUSB_ERROR_NO_MEM:        return "LIBUSB_ERROR_NO_MEM";
        case LIBUSB_ERROR_NOT_SUPPORTED: return "LIBUSB_ERROR_NOT_SUPPORTED";
        case LIBUSB_ERROR_OTHER:         return "LIBUSB_ERROR_OTHER";
        /* Codes not listed, positive byte counts among them, all get this text. */
        default:                         return "**UNKNOWN**";
    }
}

const char* LIBUSB_CALL libusb_strerror (int code)
{
    /* Returns the code's name, not a sentence. */
    return libusb_error_name (code);
}

/*==============================================================================*/
ssize_t LIBUSB_CALL libusb_get_device_list (libusb_context* ctx, libusb_device*** list)
{
    /* One spare zeroed slot keeps the list NULL-terminated even when all devices are listed. */
    libusb_device** devices = calloc (MAX_DEVICES + 1, sizeof (libusb_device*));
    int i, n = 0;
    (void) ctx;

    if (devices == NULL)
        return LIBUSB_ERROR_NO_MEM;

    for (i = 0; i < busSize; ++i)
    {
        /* Devices whose model is not present are left out, so the list shrinks when a device
           leaves DFU mode. */
        if (! dfu_model_present (&bus[i].model))
            continue;

        /* A new wrapper is made on every call, so two calls give different pointers for the same
           bus entry. */
        devices[n] = calloc (1, sizeof (libusb_device));

        if (devices[n] == NULL)
        {
            /* The later slots are still NULL from calloc, so only the wrappers made so far are
               released. */
            libusb_free_device_list (devices, 1);
            return LIBUSB_ERROR_NO_MEM;
        }

        devices[n]->refCount = 1;
        devices[n]->emulated = &bus[i];
        ++n;
    }

    *list = devices;
    /* The count leaves out the NULL terminator. */
    return n;
}

void LIBUSB_CALL libusb_free_device_list (libusb_device** list, int unrefDevices)
{
    libusb_device** d;

    if (list == NULL)
        return;

    if (unrefDevices)
        for (d = list; *d != NULL; ++d)
            libusb_unref_device (*d);

    free (list);
}

libusb_device* LIBUSB_CALL libusb_ref_device (libusb_device* dev)
{
    ++dev->refCount;
    return dev;
}

void LIBUSB_CALL libusb_unref_device (libusb_device* dev)
{
    /* A NULL device is ignored. */
    if (dev != NULL && --dev->refCount == 0)
        free (dev);
}

uint8_t LIBUSB_CALL libusb_get_bus_number (libusb_device* dev)
{
    (void) dev;
    /* Every device sits on bus 1. */
    return BUS_NUMBER;
}

uint8_t LIBUSB_CALL libusb_get_port_number (libusb_device* dev)
{
    return dev->emulated->port;
}

int LIBUSB_CALL libusb_get_port_numbers (libusb_device* dev, uint8_t* ports, int length)
{
    if (length < 1)
        return LIBUSB_ERROR_OVERFLOW;

    /* The port path is one level deep, plugged straight into a root port. */
    ports[0] = dev->emulated->port;
    return 1;
}

libusb_device* LIBUSB_CALL libusb_get_parent (libusb_device* dev)
{
    (void) dev;
    /* No hub sits above any device. */
    return NULL;
}

uint8_t LIBUSB_CALL libusb_get_device_address (libusb_device* dev)
{
    return dev->emulated->address;
}

int LIBUSB_CALL libusb_get_device_speed (libusb_device* dev)
{
    (void) dev;
    /* Every device reports full speed. */
    return LIBUSB_SPEED_FULL;
}

/*==============================================================================*/
int LIBUSB_CALL libusb_get_device_descriptor (libusb_device* dev, struct libusb_device_descriptor* desc)
{
    /* The model's raw 18-byte device descriptor. */
    const unsigned char* d = modelOf (dev)->device_descriptor;

    desc->bLength = d[0];
    desc->bDescriptorType = d[1];
    desc->bcdUSB = (uint16_t) (d[2] | d[3] << 8);
    desc->bDeviceClass = d[4];
    desc->bDeviceSubClass = d[5];
    desc->bDeviceProtocol = d[6];
    desc->bMaxPacketSize0 = d[7];
    /* Two-byte fields are little-endian: bytes 0x83, 0x04 give 0x0483. */
    desc->idVendor = (uint16_t) (d[8] | d[9] << 8);
    desc->idProduct = (uint16_t) (d[10] | d[11] << 8);
    desc->bcdDevice = (uint16_t) (d[12] | d[13] << 8);
    desc->iManufacturer = d[14];
    desc->iProduct = d[15];
    desc->iSerialNumber = d[16];
    desc->bNumConfigurations = d[17];
    return 0;
}

/* Parsed as libusb does: the DFU functional descriptor, which follows the
   interface descriptor, lands in that alt setting's extra bytes. */
int LIBUSB_CALL libusb_get_config_descriptor (libusb_device* dev, uint8_t index,
                                              struct libusb_config_descriptor** config)
{
    const unsigned char* c = modelOf (dev)->config_descriptor;
    /* The interface descriptor follows the 9-byte configuration header. */
    const unsigned char* i = c + 9;
    struct libusb_config_descriptor* cfg;
    struct libusb_interface* iface;
    struct libusb_interface_descriptor* alt;
    unsigned char* extra;

    /* Only configuration index 0 exists. */
    if (index != 0)
        return LIBUSB_ERROR_NOT_FOUND;

    cfg = calloc (1, sizeof (*cfg));
    iface = calloc (1, sizeof (*iface));
    alt = calloc (1, sizeof (*alt));
    extra = malloc (DFU_MODEL_FUNCTIONAL_SIZE);

    /* Allocation is all-or-nothing; any failure frees the rest. */
    if (cfg == NULL || iface == NULL || alt == NULL || extra == NULL)
    {
        free (cfg);
        free (iface);
        free (alt);
        free (extra);
        return LIBUSB_ERROR_NO_MEM;
    }

    /* The copy belongs to the caller and is released by libusb_free_config_descriptor. */
    memcpy (extra, c + DFU_MODEL_FUNCTIONAL_OFFSET, DFU_MODEL_FUNCTIONAL_SIZE);

    alt->bLength = i[0];
    alt->bDescriptorType = i[1];
    alt->bInterfaceNumber = i[2];
    alt->bAlternateSetting = i[3];
    alt->bNumEndpoints = i[4];
    alt->bInterfaceClass = i[5];
    alt->bInterfaceSubClass = i[6];
    alt->bInterfaceProtocol = i[7];
    alt->iInterface = i[8];
    /* A DFU interface has no endpoints. */
    alt->endpoint = NULL;
    alt->extra = extra;
    alt->extra_length = DFU_MODEL_FUNCTIONAL_SIZE;

    /* One interface with one alternate setting. */
    iface->altsetting = alt;
    iface->num_altsetting = 1;

    cfg->bLength = c[0];
    cfg->bDescriptorType = c[1];
    /* Copied as stored, so the total length also counts the functional descriptor. */
    cfg->wTotalLength = (uint16_t) (c[2] | c[3] << 8);
    cfg->bNumInterfaces = c[4];
    cfg->bConfigurationValue = c[5];
    cfg->iConfiguration = c[6];
    cfg->bmAttributes = c[7];
    cfg->MaxPower = c[8];
    cfg->interface = iface;
    cfg->extra = NULL;
    cfg->extra_length = 0;

    *config = cfg;
    return 0;
}

int LIBUSB_CALL libusb_get_active_config_descriptor (libusb_device* dev, struct libusb_config_descriptor** config)
{
    return libusb_get_config_descriptor (dev, 0, config);
}

int LIBUSB_CALL libusb_get_config_descriptor_by_value (libusb_device* dev, uint8_t value,
                                                       struct libusb_config_descriptor** config)
{
    /* Byte 5 of the configuration is its bConfigurationValue. */
    if (value != modelOf (dev)->config_descriptor[5])
        return LIBUSB_ERROR_NOT_FOUND;

    return libusb_get_config_descriptor (dev, 0, config);
}

void LIBUSB_CALL libusb_free_config_descriptor (struct libusb_config_descriptor* config)
{
    if (config == NULL)
        return;

    /* Frees in the reverse of how libusb_get_config_descriptor built the structure, so it fits
       only structures that function made. */
    free ((void*) config->interface->altsetting->extra);
    free ((void*) config->interface->altsetting);
    free ((void*) config->interface);
    free (config);
}

/*==============================================================================*/
int LIBUSB_CALL libusb_open (libusb_device* dev, libusb_device_handle** handle)
{
    /* The fault is checked first, so an absent device with the open fault still answers ACCESS. */
    if (modelOf (dev)->faults.open)
        return LIBUSB_ERROR_ACCESS;          /* as on Linux with no permission on its USB node */

    if (! dfu_model_present (modelOf (dev)))
        return LIBUSB_ERROR_NO_DEVICE;

    *handle = calloc (1, sizeof (libusb_device_handle));

    if (*handle == NULL)
        return LIBUSB_ERROR_NO_MEM;

    (*handle)->dev = libusb_ref_device (dev);
    /* Tells the model the address it was opened at. */
    dfu_model_note_open (modelOf (dev), dev->emulated->address);
    return 0;
}

libusb_device_handle* LIBUSB_CALL libusb_open_device_with_vid_pid (libusb_context* ctx, uint16_t vendor,
                                                                   uint16_t product)
{
    libusb_device** list;
    libusb_device_handle* handle = NULL;
    struct libusb_device_descriptor desc;
    int i;

    if (libusb_get_device_list (ctx, &list) < 0)
        return NULL;

    /* Stops at the first matching device that opens; a matching device whose open fails is skipped
       and the search goes on. */
    for (i = 0; list[i] != NULL && handle == NULL; ++i)
    {
        libusb_get_device_descriptor (list[i], &desc);

        if (desc.idVendor == vendor && desc.idProduct == product && libusb_open (list[i], &handle) != 0)
            handle = NULL;
    }

    /* Releases the list's references; the returned handle keeps its own. */
    libusb_free_device_list (list, 1);
    return handle;
}

void LIBUSB_CALL libusb_close (libusb_device_handle* handle)
{
    if (handle == NULL)
        return;

    /* Frees the wrapper too once no list still holds it. */
    libusb_unref_device (handle->dev);
    free (handle);
}

libusb_device* LIBUSB_CALL libusb_get_device (libusb_device_handle* handle)
{
    return handle->dev;
}

int LIBUSB_CALL libusb_claim_interface (libusb_device_handle* handle, int number)
{
    (void) handle;
    /* Only interface 0 exists. */
    return number == 0 ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_release_interface (libusb_device_handle* handle, int number)
{
    (void) handle;
    return number == 0 ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_set_interface_alt_setting (libusb_device_handle* handle, int number, int alt)
{
    /* Passed to dfu_model_log whether or not the call is accepted; only interface 0, alt 0
       succeeds. */
    dfu_model_log (modelOf (handle->dev), "SET_INTERFACE interface=%d alt=%d", number, alt);
    return number == 0 && alt == 0 ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_get_configuration (libusb_device_handle* handle, int* config)
{
    *config = modelOf (handle->dev)->config_descriptor[5];
    return 0;
}

int LIBUSB_CALL libusb_set_configuration (libusb_device_handle* handle, int config)
{
    /* Only the configuration's own bConfigurationValue is accepted. */
    return config == modelOf (handle->dev)->config_descriptor[5] ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_kernel_driver_active (libusb_device_handle* handle, int number)
{
    (void) handle;
    (void) number;
    /* No kernel driver is ever bound, so a host has nothing to detach. */
    return 0;
}

int LIBUSB_CALL libusb_detach_kernel_driver (libusb_device_handle* handle, int number)
{
    (void) handle;
    (void) number;
    /* There is no driver to detach or attach. */
    return LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_attach_kernel_driver (libusb_device_handle* handle, int number)
{
    (void) handle;
    (void) number;
    return LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver (libusb_device_handle* handle, int enable)
{
    (void) handle;
    (void) enable;
    /* Accepted, with no effect. */
    return 0;
}

/* As libusb on Linux answers: usbfs says ENODEV (NOT_FOUND) for a device that is gone or came
   back as another one; a device its hotplug monitor has seen go is NO_DEVICE at once. */
int LIBUSB_CALL libusb_reset_device (libusb_device_handle* handle)
{
    switch (dfu_model_reset (modelOf (handle->dev)))
    {
        case 0:                   return 0;
        case DFU_MODEL_SEEN_GONE: return LIBUSB_ERROR_NO_DEVICE;
        default:                  return LIBUSB_ERROR_NOT_FOUND;
    }
}

/*==============================================================================*/
int LIBUSB_CALL libusb_control_transfer (libusb_device_handle* handle, uint8_t requestType, uint8_t request,
                                         uint16_t value, uint16_t index, unsigned char* data,
                                         uint16_t length, unsigned int timeout)
{
    (void) timeout;

    /* A NULL handle is rejected before the model is reached. */
    if (handle == NULL)
        return LIBUSB_ERROR_INVALID_PARAM;

    /* The timeout plays no part; the model's answer is mapped to libusb's codes. */
    return toLibusb (dfu_model_control (modelOf (handle->dev), requestType, request, value, index, data, length));
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii (libusb_device_handle* handle, uint8_t index,
                                                    unsigned char* data, int length)
{
    unsigned char buffer[255];
    int n, i, out = 0;

    /* Index 0 is the language table, not a string. */
    if (index == 0 || length < 1)
        return LIBUSB_ERROR_INVALID_PARAM;

    /* Asks for language 0x0409; 255 bytes holds any length a one-byte bLength can give. */
    n = libusb_control_transfer (handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                 (uint16_t) (LIBUSB_DT_STRING << 8 | index), 0x0409, buffer, sizeof (buffer), 1000);

    if (n < 0)
        return n;

    /* Converts UTF-16LE to ASCII: a zero high byte keeps the low byte, anything else becomes '?'.
       It stops one short of length to leave room for the terminator. For "ZQ" (6 bytes), length 10
       gives "ZQ" and returns 2, and length 2 gives "Z" and returns 1. */
    for (i = 2; i + 1 < n && out < length - 1; i += 2)
        data[out++] = buffer[i + 1] == 0 ? buffer[i] : '?';

    data[out] = 0;
    return out;
}

/* No endpoints and no asynchronous transfers: a DFU device needs neither. */
int LIBUSB_CALL libusb_bulk_transfer (libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                                      int length, int* transferred, unsigned int timeout)
{
    (void) handle; (void) endpoint; (void) data; (void) length; (void) timeout;

    if (transferred != NULL)
        *transferred = 0;

    /* The emulated devices have no endpoints, so no data moves. */
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_interrupt_transfer (libusb_device_handle* handle, unsigned char endpoint,
                                           unsigned char* data, int length, int* transferred,
                                           unsigned int timeout)
{
    return libusb_bulk_transfer (handle, endpoint, data, length, transferred, timeout);
}

int LIBUSB_CALL libusb_clear_halt (libusb_device_handle* handle, unsigned char endpoint)
{
    (void) handle;
    (void) endpoint;
    return LIBUSB_ERROR_NOT_FOUND;
}

struct libusb_transfer* LIBUSB_CALL libusb_alloc_transfer (int isoPackets)
{
    (void) isoPackets;
    /* A NULL transfer tells the host that asynchronous I/O is unavailable. */
    return NULL;
}

void LIBUSB_CALL libusb_free_transfer (struct libusb_transfer* transfer)
{
    (void) transfer;
}

int LIBUSB_CALL libusb_submit_transfer (struct libusb_transfer* transfer)
{
    (void) transfer;
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_cancel_transfer (struct libusb_transfer* transfer)
{
    (void) transfer;
    return LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_handle_events (libusb_context* ctx)
{
    (void) ctx;
    /* No asynchronous work is ever pending, so every event call returns at once. */
    return 0;
}

int LIBUSB_CALL libusb_handle_events_completed (libusb_context* ctx, int* completed)
{
    (void) ctx;
    (void) completed;
    return 0;
}

int LIBUSB_CALL libusb_handle_events_timeout (libusb_context* ctx, struct timeval* tv)
{
    (void) ctx;
    (void) tv;
    return 0;
}

int LIBUSB_CALL libusb_handle_events_timeout_completed (libusb_context* ctx, struct timeval* tv, int* completed)
{
    (void) ctx;
    (void) tv;
    (void) completed;
    return 0;
}
