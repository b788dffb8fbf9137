/*
    An emulated USB DFU 1.1 device (7f31:0049, DFU mode) whose state lives in
    files under $ZEM_EMU_DIR, so that it survives from one tool run to the next.
*/
#ifndef ZEM_DFU_DEVICE_H
#define ZEM_DFU_DEVICE_H

#include <stdint.h>

enum
{
    DEVICE_DESCRIPTOR_SIZE = 18,
    CONFIG_DESCRIPTOR_SIZE = 27,
    DFU_FUNCTIONAL_OFFSET = 18,   /* within the configuration, after the interface */
    DFU_FUNCTIONAL_SIZE = 9
};

/* Raw descriptors, as the device would send them. */
extern const unsigned char dfu_device_descriptor[DEVICE_DESCRIPTOR_SIZE];
extern const unsigned char dfu_config_descriptor[CONFIG_DESCRIPTOR_SIZE];

/* 0 when ZEM_EMU_DIR is set; otherwise prints why and returns -1. */
int dfu_emu_check_env (void);

/* True while $ZEM_EMU_DIR/present exists. */
int dfu_emu_present (void);

/* True when ZEM_EMU_FAULT=open. */
int dfu_emu_open_fails (void);

/* Handles one control request. Returns the byte count or a LIBUSB_ERROR_ code. */
int dfu_emu_control (uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                     unsigned char* data, uint16_t length);

/* Bus reset: the device leaves DFU mode (present is removed, reset is written). */
int dfu_emu_reset (void);

/* Appends one line to $ZEM_EMU_DIR/log. */
void dfu_emu_log (const char* format, ...);

#endif
