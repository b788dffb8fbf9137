#pragma once

// Plain C++ and zlib only, so that a fuzzer can build this file alone.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** What is wrong with a firmware image, if anything. */
    enum class FirmwareImageFault
    {
        none,
        missing,            // no file there
        unreadable,         // there, but cannot be opened or read (also a folder of that name)
        empty,
        shorterThanSuffix,  // fewer bytes than the 16 of a DFU suffix
        noSuffix,           // no "UFD" signature, or a suffix length under 16 or over the file's
        crcMismatch,        // the suffix's dwCRC does not match the bytes before it
        wrongDevice         // a suffix for another vendor or product than 7f31:0049 (ffff fits any)
    };

    /** Checks the bytes of a DFU image: its suffix (the last 16 bytes: bcdDevice, idProduct,
        idVendor, bcdDFU, "UFD", bLength, dwCRC, little endian), the CRC over every byte before
        dwCRC, and the device it is meant for.
    */
    FirmwareImageFault checkFirmwareImage (const unsigned char* data, size_t size);

    /** Reads the file (never changes it) and checks its bytes as above. */
    FirmwareImageFault checkFirmwareImageFile (const std::filesystem::path& file);

    /** As above, and hands each piece read to eachPiece as well, in order: the bytes checked
        are exactly the bytes handed on (the file is read once). */
    FirmwareImageFault checkFirmwareImageFile (const std::filesystem::path& file,
                                               const std::function<void (const unsigned char*, size_t)>& eachPiece);
}
