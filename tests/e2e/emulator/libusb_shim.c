/*
    The libusb-1.0 calls a DFU host makes, answered by the emulated device.
    Loaded with LD_PRELOAD, these take the place of the real library's.
*/
#define _POSIX_C_SOURCE 200809L

#include "dfu_device.h"

#include <libusb.h>

#include <stdlib.h>
#include <string.h>

struct libusb_context
{
    int unused;
};

struct libusb_device
{
    int refCount;
};

struct libusb_device_handle
{
    libusb_device* dev;
};

enum
{
    BUS_NUMBER = 1,
    PORT_NUMBER = 4,
    DEVICE_ADDRESS = 7
};

/*==============================================================================*/
int LIBUSB_CALL libusb_init (libusb_context** ctx)
{
    if (dfu_emu_check_env() != 0)
        return LIBUSB_ERROR_OTHER;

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
    free (ctx);
}

int LIBUSB_CALL libusb_set_option (libusb_context* ctx, enum libusb_option option, ...)
{
    (void) ctx;
    (void) option;
    return 0;
}

void LIBUSB_CALL libusb_set_debug (libusb_context* ctx, int level)
{
    (void) ctx;
    (void) level;
}

const struct libusb_version* LIBUSB_CALL libusb_get_version (void)
{
    static const struct libusb_version version = { 1, 0, 26, 0, "", "zem dfu emulator" };
    return &version;
}

int LIBUSB_CALL libusb_has_capability (uint32_t capability)
{
    (void) capability;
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
        default:                         return "**UNKNOWN**";
    }
}

const char* LIBUSB_CALL libusb_strerror (int code)
{
    return libusb_error_name (code);
}

/*==============================================================================*/
ssize_t LIBUSB_CALL libusb_get_device_list (libusb_context* ctx, libusb_device*** list)
{
    libusb_device** devices = calloc (2, sizeof (libusb_device*));
    (void) ctx;

    if (devices == NULL)
        return LIBUSB_ERROR_NO_MEM;

    if (dfu_emu_present())
    {
        devices[0] = calloc (1, sizeof (libusb_device));

        if (devices[0] == NULL)
        {
            free (devices);
            return LIBUSB_ERROR_NO_MEM;
        }

        devices[0]->refCount = 1;
    }

    *list = devices;
    return devices[0] != NULL ? 1 : 0;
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
    if (dev != NULL && --dev->refCount == 0)
        free (dev);
}

uint8_t LIBUSB_CALL libusb_get_bus_number (libusb_device* dev)
{
    (void) dev;
    return BUS_NUMBER;
}

uint8_t LIBUSB_CALL libusb_get_port_number (libusb_device* dev)
{
    (void) dev;
    return PORT_NUMBER;
}

int LIBUSB_CALL libusb_get_port_numbers (libusb_device* dev, uint8_t* ports, int length)
{
    (void) dev;

    if (length < 1)
        return LIBUSB_ERROR_OVERFLOW;

    ports[0] = PORT_NUMBER;
    return 1;
}

libusb_device* LIBUSB_CALL libusb_get_parent (libusb_device* dev)
{
    (void) dev;
    return NULL;
}

uint8_t LIBUSB_CALL libusb_get_device_address (libusb_device* dev)
{
    (void) dev;
    return DEVICE_ADDRESS;
}

int LIBUSB_CALL libusb_get_device_speed (libusb_device* dev)
{
    (void) dev;
    return LIBUSB_SPEED_FULL;
}

/*==============================================================================*/
int LIBUSB_CALL libusb_get_device_descriptor (libusb_device* dev, struct libusb_device_descriptor* desc)
{
    const unsigned char* d = dfu_device_descriptor;
    (void) dev;

    desc->bLength = d[0];
    desc->bDescriptorType = d[1];
    desc->bcdUSB = (uint16_t) (d[2] | d[3] << 8);
    desc->bDeviceClass = d[4];
    desc->bDeviceSubClass = d[5];
    desc->bDeviceProtocol = d[6];
    desc->bMaxPacketSize0 = d[7];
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
    const unsigned char* c = dfu_config_descriptor;
    const unsigned char* i = c + 9;
    struct libusb_config_descriptor* cfg;
    struct libusb_interface* iface;
    struct libusb_interface_descriptor* alt;
    unsigned char* extra;
    (void) dev;

    if (index != 0)
        return LIBUSB_ERROR_NOT_FOUND;

    cfg = calloc (1, sizeof (*cfg));
    iface = calloc (1, sizeof (*iface));
    alt = calloc (1, sizeof (*alt));
    extra = malloc (DFU_FUNCTIONAL_SIZE);

    if (cfg == NULL || iface == NULL || alt == NULL || extra == NULL)
    {
        free (cfg);
        free (iface);
        free (alt);
        free (extra);
        return LIBUSB_ERROR_NO_MEM;
    }

    memcpy (extra, c + DFU_FUNCTIONAL_OFFSET, DFU_FUNCTIONAL_SIZE);

    alt->bLength = i[0];
    alt->bDescriptorType = i[1];
    alt->bInterfaceNumber = i[2];
    alt->bAlternateSetting = i[3];
    alt->bNumEndpoints = i[4];
    alt->bInterfaceClass = i[5];
    alt->bInterfaceSubClass = i[6];
    alt->bInterfaceProtocol = i[7];
    alt->iInterface = i[8];
    alt->endpoint = NULL;
    alt->extra = extra;
    alt->extra_length = DFU_FUNCTIONAL_SIZE;

    iface->altsetting = alt;
    iface->num_altsetting = 1;

    cfg->bLength = c[0];
    cfg->bDescriptorType = c[1];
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
    if (value != dfu_config_descriptor[5])
        return LIBUSB_ERROR_NOT_FOUND;

    return libusb_get_config_descriptor (dev, 0, config);
}

void LIBUSB_CALL libusb_free_config_descriptor (struct libusb_config_descriptor* config)
{
    if (config == NULL)
        return;

    free ((void*) config->interface->altsetting->extra);
    free ((void*) config->interface->altsetting);
    free ((void*) config->interface);
    free (config);
}

/*==============================================================================*/
int LIBUSB_CALL libusb_open (libusb_device* dev, libusb_device_handle** handle)
{
    if (dfu_emu_open_fails())
        return LIBUSB_ERROR_NOT_SUPPORTED;   /* as on Windows with no WinUSB driver bound */

    if (! dfu_emu_present())
        return LIBUSB_ERROR_NO_DEVICE;

    *handle = calloc (1, sizeof (libusb_device_handle));

    if (*handle == NULL)
        return LIBUSB_ERROR_NO_MEM;

    (*handle)->dev = libusb_ref_device (dev);
    return 0;
}

libusb_device_handle* LIBUSB_CALL libusb_open_device_with_vid_pid (libusb_context* ctx, uint16_t vendor,
                                                                   uint16_t product)
{
    libusb_device** list;
    libusb_device_handle* handle = NULL;
    struct libusb_device_descriptor desc;

    if (libusb_get_device_list (ctx, &list) > 0)
    {
        libusb_get_device_descriptor (list[0], &desc);

        if (desc.idVendor == vendor && desc.idProduct == product && libusb_open (list[0], &handle) != 0)
            handle = NULL;
    }

    libusb_free_device_list (list, 1);
    return handle;
}

void LIBUSB_CALL libusb_close (libusb_device_handle* handle)
{
    if (handle == NULL)
        return;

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
    return number == 0 ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_release_interface (libusb_device_handle* handle, int number)
{
    (void) handle;
    return number == 0 ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_set_interface_alt_setting (libusb_device_handle* handle, int number, int alt)
{
    (void) handle;
    dfu_emu_log ("SET_INTERFACE interface=%d alt=%d", number, alt);
    return number == 0 && alt == 0 ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_get_configuration (libusb_device_handle* handle, int* config)
{
    (void) handle;
    *config = dfu_config_descriptor[5];
    return 0;
}

int LIBUSB_CALL libusb_set_configuration (libusb_device_handle* handle, int config)
{
    (void) handle;
    return config == dfu_config_descriptor[5] ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_kernel_driver_active (libusb_device_handle* handle, int number)
{
    (void) handle;
    (void) number;
    return 0;
}

int LIBUSB_CALL libusb_detach_kernel_driver (libusb_device_handle* handle, int number)
{
    (void) handle;
    (void) number;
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
    return 0;
}

int LIBUSB_CALL libusb_reset_device (libusb_device_handle* handle)
{
    (void) handle;
    return dfu_emu_reset();
}

/*==============================================================================*/
int LIBUSB_CALL libusb_control_transfer (libusb_device_handle* handle, uint8_t requestType, uint8_t request,
                                         uint16_t value, uint16_t index, unsigned char* data,
                                         uint16_t length, unsigned int timeout)
{
    (void) timeout;

    if (handle == NULL)
        return LIBUSB_ERROR_INVALID_PARAM;

    return dfu_emu_control (requestType, request, value, index, data, length);
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii (libusb_device_handle* handle, uint8_t index,
                                                    unsigned char* data, int length)
{
    unsigned char buffer[255];
    int n, i, out = 0;

    if (index == 0 || length < 1)
        return LIBUSB_ERROR_INVALID_PARAM;

    n = libusb_control_transfer (handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                 (uint16_t) (LIBUSB_DT_STRING << 8 | index), 0x0409, buffer, sizeof (buffer), 1000);

    if (n < 0)
        return n;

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
