/*
    The ZEM Drum's bootloader: the DFU model (tests/support/dfu-model) behind gadgetfs's ep0.

    gadgetfs answers GET_DESCRIPTOR for the device and configuration itself, from what is
    written to ep0 first; every other request comes here as a SETUP event. It cannot stall an
    OUT request that has a data stage (it takes the data before we see the request), so a
    download block the model refuses is stalled on the next request, the GETSTATUS after it.
    gadgetfs also caps control transfers at 256 bytes: the device's wTransferSize says so.

    At the host's bus reset after a download the device leaves DFU mode: by default 1.5 s
    later, so that the host's reset finds it as before and succeeds; with leaveAtReset at once,
    as a device that returns to its run-time mode does: the host's reset then finds it gone.
*/
#define _GNU_SOURCE

#include "zem_drum.h"

#include "dfu_model.h"

#include <linux/usb/ch9.h>
#include <linux/usb/gadgetfs.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define EP0 "/dev/gadget/dummy_udc"

enum
{
    LEAVE_AFTER_RESET_MS = 1500,   /* lets the host finish the reset it asked for */
    DFU_DNLOAD_REQUEST = 1
};

struct Ep0
{
    struct dfu_model* device;
    int fd;
    int classRequestsSeen;
    int stallNext;
    long long resetAtMs;
};

static long long nowMs (void)
{
    struct timespec ts;
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return (long long) ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static int openEp0 (const struct dfu_model* device)
{
    const size_t configSize = sizeof (device->config_descriptor), deviceSize = sizeof (device->device_descriptor);
    unsigned char buffer[4 + 2 * DFU_MODEL_CONFIG_DESCRIPTOR_SIZE + DFU_MODEL_DEVICE_DESCRIPTOR_SIZE];
    int fd, i;

    mkdir ("/dev/gadget", 0755);

    if (access (EP0, F_OK) != 0 && mount ("gadgetfs", "/dev/gadget", "gadgetfs", 0, NULL) != 0)
    {
        drum_event ("cannot mount gadgetfs: %s", strerror (errno));
        return -1;
    }

    for (i = 0; i < 50 && (fd = open (EP0, O_RDWR)) < 0; ++i)
        usleep (20 * 1000);

    if (fd < 0)
    {
        drum_event ("cannot open %s: %s", EP0, strerror (errno));
        return -1;
    }

    /* Tag 0, the full-speed and high-speed configurations (the same), the device. */
    memset (buffer, 0, 4);
    memcpy (buffer + 4, device->config_descriptor, configSize);
    memcpy (buffer + 4 + configSize, device->config_descriptor, configSize);
    memcpy (buffer + 4 + 2 * configSize, device->device_descriptor, deviceSize);

    if (write (fd, buffer, sizeof (buffer)) != (ssize_t) sizeof (buffer))
    {
        drum_event ("gadgetfs refused the descriptors: %s", strerror (errno));
        close (fd);
        return -1;
    }

    return fd;
}

static void stall (struct Ep0* ep0, const struct usb_ctrlrequest* setup)
{
    char dummy;

    if (setup->bRequestType & USB_DIR_IN)
        (void) ! read (ep0->fd, &dummy, 0);
    else
        (void) ! write (ep0->fd, &dummy, 0);
}

static void ack (struct Ep0* ep0)
{
    char dummy;
    (void) ! read (ep0->fd, &dummy, 0);
}

/* One request. Returns 1 when the device leaves the bus (unplug fault), else 0. */
static int handleSetup (struct Ep0* ep0, const struct usb_ctrlrequest* setup, long unplugBlock)
{
    unsigned char data[4096];
    const uint16_t value = setup->wValue, index = setup->wIndex;
    const uint16_t length = setup->wLength < sizeof (data) ? setup->wLength : sizeof (data);
    const int in = (setup->bRequestType & USB_DIR_IN) != 0;
    const int isClass = (setup->bRequestType & USB_TYPE_MASK) == USB_TYPE_CLASS;
    int result;

    if (isClass)
        ++ep0->classRequestsSeen;

    if (isClass && setup->bRequest == DFU_DNLOAD_REQUEST && length > 0 && (long) value == unplugBlock)
    {
        drum_event ("unplugged at download block %u", value);
        return 1;
    }

    if (! in && length > 0)
    {
        ssize_t n = read (ep0->fd, data, length);

        if (n != (ssize_t) length)
        {
            drum_event ("data stage of %u bytes gave %zd: %s", length, n, n < 0 ? strerror (errno) : "short");
            return 0;
        }
    }

    if (ep0->stallNext)
    {
        ep0->stallNext = 0;
        drum_event ("stalled request 0x%02x/%u after the refused block", setup->bRequestType, setup->bRequest);
        stall (ep0, setup);
        return 0;
    }

    result = dfu_model_control (ep0->device, setup->bRequestType, setup->bRequest, value, index, data, length);

    if (result < 0)
    {
        if (! in && length > 0)
            ep0->stallNext = 1;   /* too late for this one */
        else
            stall (ep0, setup);
    }
    else if (in)
    {
        if (write (ep0->fd, data, (size_t) result) < 0)
            drum_event ("answer to 0x%02x/%u not sent: %s", setup->bRequestType, setup->bRequest, strerror (errno));
    }
    else if (length == 0)
    {
        ack (ep0);
    }

    return 0;
}

int dfu_gadget_run (struct dfu_model* device, long unplugBlock, int leaveAtReset)
{
    struct Ep0 ep0 = { device, -1, 0, 0, 0 };
    struct usb_gadgetfs_event events[8];
    int leave = 0;

    dfu_model_plug_in (device);

    if ((ep0.fd = openEp0 (device)) < 0)
        return -1;

    drum_event ("dfu up");

    while (! leave)
    {
        struct pollfd p = { ep0.fd, POLLIN, 0 };
        int timeout = -1, ready, i, count;
        ssize_t n;

        if (ep0.resetAtMs > 0)
        {
            long long left = ep0.resetAtMs + LEAVE_AFTER_RESET_MS - nowMs();

            if (left <= 0)
            {
                dfu_model_reset (device);
                drum_event ("left DFU mode after the reset");
                break;
            }

            timeout = (int) left;
        }

        ready = poll (&p, 1, timeout);

        if (ready < 0 && errno != EINTR)
        {
            drum_event ("poll: %s", strerror (errno));
            leave = -1;
            break;
        }

        if (ready <= 0)
            continue;

        n = read (ep0.fd, events, sizeof (events));

        if (n < 0)
        {
            if (errno == EINTR || errno == EAGAIN)
                continue;

            drum_event ("ep0 events: %s", strerror (errno));
            leave = -1;
            break;
        }

        count = (int) (n / (ssize_t) sizeof (events[0]));

        for (i = 0; i < count && ! leave; ++i)
        {
            switch (events[i].type)
            {
                case GADGETFS_SETUP:
                    leave = handleSetup (&ep0, &events[i].u.setup, unplugBlock);
                    break;

                case GADGETFS_DISCONNECT:
                    /* A bus reset; those of enumeration come before any DFU request. */
                    if (ep0.classRequestsSeen > 0 && ep0.resetAtMs == 0)
                    {
                        drum_event ("bus reset");
                        ep0.resetAtMs = nowMs();

                        if (leaveAtReset)
                        {
                            dfu_model_reset (device);
                            drum_event ("left DFU mode after the reset, at once");
                            leave = 2;
                        }
                    }
                    break;

                case GADGETFS_CONNECT:
                case GADGETFS_SUSPEND:
                case GADGETFS_NOP:
                default:
                    break;
            }
        }
    }

    /* Closing ep0 takes the device off the bus. */
    close (ep0.fd);

    if (leave == 2)
        return 0;

    if (leave == 1)
    {
        /* Unplugged: no reset, and the DFU state is gone with the power. */
        char path[sizeof (device->store) + 16];
        snprintf (path, sizeof (path), "%s/present", device->store);
        unlink (path);
        snprintf (path, sizeof (path), "%s/state", device->store);
        unlink (path);
    }

    return leave;
}
