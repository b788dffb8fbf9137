// The firmware image check on any bytes. It must not crash, and what it lets through must be a
// DFU image as dfu-util reads one: at least the 16 bytes of a suffix, "UFD" at its place, a
// length of 16 or more within the file, the CRC right and a device that fits the ZEM Drum.
// The same bytes with the right CRC written in are never called damaged by their CRC.

#include "checks/FirmwareImageCheck.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
    void require (bool condition, const char* what)
    {
        if (! condition)
        {
            fprintf (stderr, "FirmwareImageCheckFuzz: %s\n", what);
            abort();
        }
    }

    uint32_t littleEndian32 (const uint8_t* p)
    {
        return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
    }

    unsigned littleEndian16 (const uint8_t* p)
    {
        return (unsigned) p[0] | ((unsigned) p[1] << 8);
    }

    uint32_t storedCrc (const uint8_t* data, size_t size)
    {
        // As dfu-suffix writes it: zlib's CRC-32 without the final inversion.
        return (uint32_t) crc32 (0L, data, (uInt) (size - 4)) ^ 0xffffffffu;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace ZQ::Hardware::ZEMDrumFirmwareUpdater;

    const auto fault = checkFirmwareImage (data, size);

    if (fault == FirmwareImageFault::none)
    {
        require (size >= 16, "an image shorter than its suffix passes");
        const auto* suffix = data + size - 16;
        require (memcmp (suffix + 8, "UFD", 3) == 0, "an image without \"UFD\" passes");
        require (suffix[11] >= 16 && suffix[11] <= size, "an image with a wrong suffix length passes");
        require (littleEndian32 (suffix + 12) == storedCrc (data, size), "an image with a wrong CRC passes");
        const auto product = littleEndian16 (suffix + 2), vendor = littleEndian16 (suffix + 4);
        require ((vendor == 0x7f31 || vendor == 0xffff) && (product == 0x0049 || product == 0xffff),
                 "an image for another device passes");
    }

    if (size >= 16)
    {
        std::vector<uint8_t> mended (data, data + size);
        const auto crc = storedCrc (mended.data(), size);

        for (int i = 0; i < 4; ++i)
            mended[size - 4 + (size_t) i] = (uint8_t) (crc >> (8 * i));

        require (checkFirmwareImage (mended.data(), size) != FirmwareImageFault::crcMismatch,
                 "an image with the right CRC is called damaged by its CRC");
    }

    return 0;
}
