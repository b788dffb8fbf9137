#pragma once

// Plain C++ only, so that a fuzzer can build this file alone.

#include <cstddef>
#include <string_view>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** The ZEM Drum's USB vendor and product ID in bootloader mode: the one place it is written. */
    struct ZemDrumUsbId
    {
        static constexpr unsigned vendor = 0x7f31, product = 0x0049;

        /** A fixed text that ends with the ID as dfu-util writes it, "7f31:0049", made at
            compile time from a beginning such as "Device ID ".
        */
        template <size_t beginningSize>
        struct Text
        {
            static constexpr size_t idLength = 9, length = beginningSize - 1 + idLength;

            constexpr explicit Text (const char (&beginning)[beginningSize])
            {
                for (size_t i = 0; i + 1 < beginningSize; ++i)
                    chars[i] = beginning[i];

                writeHex (vendor, chars + beginningSize - 1);
                chars[beginningSize - 1 + 4] = ':';
                writeHex (product, chars + beginningSize - 1 + 5);
            }

            constexpr operator std::string_view() const noexcept   { return { chars, length }; }

            char chars[length] {};

        private:
            static constexpr void writeHex (unsigned value, char* out)
            {
                for (int i = 3; i >= 0; --i, value >>= 4)
                    out[i] = "0123456789abcdef"[value & 0xf];
            }
        };
    };
}
