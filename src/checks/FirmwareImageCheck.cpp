/*
 * Checks a DFU firmware image by streaming its bytes through SuffixReader, which feeds all but the
 * trailing 16 bytes into a running zlib CRC-32 and keeps those 16 aside as the suffix. Both entry
 * points build one reader, add bytes, then call check() exactly once. The file version reads 64
 * KiB pieces and hands each one both to the reader and to an optional callback, so the bytes
 * checked and the bytes passed on come from a single read.
 */
#include "FirmwareImageCheck.h"

#include "checks/ZemDrumUsbId.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    // Size of a DFU suffix. The reader always holds back this many trailing bytes from the CRC
    // until check().
    constexpr size_t suffixSize = 16;
    constexpr unsigned anyId = 0xffff;

    // Little endian: the bytes 0x34, 0x12 give 0x1234.
    unsigned read16 (const unsigned char* p)  { return (unsigned) p[0] | ((unsigned) p[1] << 8); }

    uint32_t read32 (const unsigned char* p)
    {
        return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
    }

    /** The CRC-32 of a stream of bytes, with the last 16 kept aside as the suffix. */
    class SuffixReader
    {
    public:
        // After each call, held keeps at most the last 16 bytes seen. Adding 10 bytes and then 10
        // more: the first call holds 10 and hashes none; the second holds 20, hashes the oldest 4
        // and keeps 16. Pieces may be any size, including fewer than 16 bytes.
        void add (const unsigned char* data, size_t size)
        {
            total += size;
            held.insert (held.end(), data, data + size);

            // Everything but the last 16 bytes goes into the CRC now.
            if (held.size() > suffixSize)
            {
                const auto ready = held.size() - suffixSize;
                crcUpTo (held.data(), ready);
                held.erase (held.begin(), held.begin() + (std::ptrdiff_t) ready);
            }
        }

        // Must be called once, after the last add: it feeds the suffix's first 12 bytes into the
        // CRC, so a second call would hash them twice.
        FirmwareImageFault check()
        {
            if (total == 0)
                return FirmwareImageFault::empty;

            if (total < suffixSize)
                return FirmwareImageFault::shorterThanSuffix;

            // With total at least 16, held is exactly the stream's last 16 bytes; suffix[11] is
            // bLength. A length above total means the suffix claims more bytes than were read.
            const auto* suffix = held.data();
            const auto length = (size_t) suffix[11];

            if (suffix[8] != 'U' || suffix[9] != 'F' || suffix[10] != 'D' || length < suffixSize || length > total)
                return FirmwareImageFault::noSuffix;

            // dfu-suffix stores the CRC without its final inversion.
            crcUpTo (suffix, suffixSize - 4);

            // By now crc covers every byte before dwCRC, which sits at offset 12 of the suffix.
            if (read32 (suffix + 12) != (crc ^ 0xffffffffu))
                return FirmwareImageFault::crcMismatch;

            // idProduct is at offset 2 and idVendor at offset 4. A value of 0xffff in either field
            // accepts any device.
            const auto product = read16 (suffix + 2), vendor = read16 (suffix + 4);

            if ((vendor != ZemDrumUsbId::vendor && vendor != anyId) || (product != ZemDrumUsbId::product && product != anyId))
                return FirmwareImageFault::wrongDevice;

            return FirmwareImageFault::none;
        }

    private:
        void crcUpTo (const unsigned char* data, size_t size)
        {
            // zlib takes at most a uInt at a time.
            while (size > 0)
            {
                // Pieces of at most 2^30 bytes always fit in a uInt.
                const auto piece = (uInt) std::min<size_t> (size, 1u << 30);
                crc = crc32 (crc, data, piece);
                data += piece;
                size -= piece;
            }
        }

        // crc32 with a null buffer returns zlib's starting value.
        uLong crc = crc32 (0L, Z_NULL, 0);
        size_t total = 0;
        std::vector<unsigned char> held;
    };
}

FirmwareImageFault checkFirmwareImage (const unsigned char* data, size_t size)
{
    SuffixReader reader;

    // Skipping add on size 0 means data is never touched, so a null pointer is accepted and
    // check() reports empty.
    if (size > 0)
        reader.add (data, size);

    return reader.check();
}

FirmwareImageFault checkFirmwareImageFile (const std::filesystem::path& file)
{
    // An empty function means no piece is handed on.
    return checkFirmwareImageFile (file, {});
}

FirmwareImageFault checkFirmwareImageFile (const std::filesystem::path& file,
                                           const std::function<void (const unsigned char*, size_t)>& eachPiece)
{
    std::error_code error;
    const auto status = std::filesystem::status (file, error);

    // The type is tested before the error code, so a path that does not exist reports missing
    // whatever error is set.
    if (status.type() == std::filesystem::file_type::not_found)
        return FirmwareImageFault::missing;

    // A folder or any other non-regular file is unreadable.
    if (error || status.type() != std::filesystem::file_type::regular)
        return FirmwareImageFault::unreadable;

    std::ifstream stream (file, std::ios::binary);

    if (! stream.is_open())
        return FirmwareImageFault::unreadable;

    // In pieces: an image of any size costs no more memory than one piece.
    SuffixReader reader;
    std::vector<char> buffer (65536);

    // The last read is usually short and sets eof; gcount still gives its bytes, so they are added
    // before the loop ends.
    while (stream)
    {
        stream.read (buffer.data(), (std::streamsize) buffer.size());
        const auto numRead = stream.gcount();

        if (numRead > 0)
        {
            const auto* piece = reinterpret_cast<const unsigned char*> (buffer.data());
            reader.add (piece, (size_t) numRead);

            if (eachPiece != nullptr)
                eachPiece (piece, (size_t) numRead);
        }
    }

    // eof also sets failbit, so only badbit separates a real read error from the normal end of the
    // file.
    if (stream.bad())
        return FirmwareImageFault::unreadable;

    return reader.check();
}
}
