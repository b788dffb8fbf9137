// The firmware image check, on files made by Debian's dfu-suffix and then damaged as downloads
// and mix-ups damage them.

#include "checks/FirmwareImageCheck.h"

#include "support/PlainFiles.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    using Fault = FirmwareImageFault;
    using PlainFiles::Bytes;

    // Set at build time from ZEM_DFU_SUFFIX; SetUp stops each test when no file is there, because
    // makeImage runs it through the shell for every image it makes.
    const std::filesystem::path dfuSuffixTool (ZEM_DFU_SUFFIX);

    class FirmwareImageCheckTest : public ::testing::Test
    {
    protected:
        /** 30000 random bytes with a suffix that dfu-suffix adds for this vendor and product. */
        Bytes makeImage (const char* vendor, const char* product)
        {
            // The fixed seed gives every call the same 30000 payload bytes, so images made for
            // different IDs differ only in their suffixes.
            Bytes payload (30000);
            std::mt19937 random (4711);

            for (auto& byte : payload)
                byte = (unsigned char) (random() & 0xff);

            // Vendor and product are part of the name, so the several images one test makes side
            // by side do not overwrite each other.
            const auto file = folder.path / (std::string ("image-") + vendor + "-" + product);
            EXPECT_TRUE (PlainFiles::write (file, payload));

            const auto command = PlainFiles::shellQuoted (dfuSuffixTool.string()) + " -v " + vendor + " -p " + product
                                   + " -a " + PlainFiles::shellQuoted (file.string()) + " > /dev/null";
            // dfu-suffix -a appends the suffix to the file in place; its output is discarded, and
            // a non-zero exit fails the test with the command shown.
            EXPECT_EQ (std::system (command.c_str()), 0) << command;

            return PlainFiles::readBytes (file);
        }

        Fault checkAsFile (const Bytes& bytes)
        {
            const auto file = folder.path / "ZEM_Drum.dfu";
            // The old file is removed first, so each case is written as a new file holding just
            // its bytes.
            std::filesystem::remove (file);
            EXPECT_TRUE (PlainFiles::write (file, bytes));
            return checkFirmwareImageFile (file);
        }

        static Fault checkBytes (const Bytes& bytes)
        {
            return checkFirmwareImage (bytes.data(), bytes.size());
        }

        PlainFiles::TemporaryFolder folder { "image check" };     // one per test

        void SetUp() override
        {
            ASSERT_TRUE (std::filesystem::is_regular_file (dfuSuffixTool)) << "install dfu-util (it carries dfu-suffix)";
        }
    };

    // Sets the byte counted from the end: fromEnd 1 is the last byte, fromEnd bytes.size() the
    // first; for the 30016-byte image fromEnd 5 is index 30011, the suffix's length byte in the
    // cases below.
    Bytes withByte (Bytes bytes, size_t fromEnd, unsigned char value)
    {
        bytes[bytes.size() - fromEnd] = value;
        return bytes;
    }

    // Clamped to the input's size, so asking for more bytes than there are returns a copy of them
    // all.
    Bytes firstBytes (const Bytes& bytes, size_t size)
    {
        return { bytes.begin(), bytes.begin() + (std::ptrdiff_t) std::min (size, bytes.size()) };
    }
}

TEST_F (FirmwareImageCheckTest, EachFaultAndTheWildcard)
{
    const auto good = makeImage ("7f31", "0049");
    // 30000 payload bytes plus the 16-byte suffix that dfu-suffix appends.
    ASSERT_EQ (good.size(), 30016u);

    struct Case { const char* what; Bytes bytes; Fault fault; };

    // ffff as vendor or product matches any ID; a changed ID byte gives crcMismatch rather than
    // wrongDevice, because the CRC covers it; and the 16 bytes of a suffix alone fail on their
    // CRC, which was taken over the 30000 payload bytes too.
    const Case cases[] = {
        { "made like the release's",                 good,                                  Fault::none },
        { "for any device",                          makeImage ("ffff", "ffff"),            Fault::none },
        { "the ZEM Drum's vendor, any product",      makeImage ("7f31", "ffff"),            Fault::none },
        { "any vendor, the ZEM Drum's product",      makeImage ("ffff", "0049"),            Fault::none },
        { "another product's (0483:df11)",           makeImage ("0483", "df11"),            Fault::wrongDevice },
        { "the vendor's other product",              makeImage ("7f31", "0048"),            Fault::wrongDevice },
        { "another vendor, the same product number", makeImage ("1209", "0049"),            Fault::wrongDevice },
        { "empty",                                   {},                                    Fault::empty },
        { "shorter than a suffix",                   firstBytes (good, 15),                 Fault::shorterThanSuffix },
        { "a suffix alone, of an empty payload",     Bytes (good.begin() + 30000, good.end()), Fault::crcMismatch },
        { "last 100 bytes cut off",                  firstBytes (good, good.size() - 100), Fault::noSuffix },
        { "last byte cut off",                       firstBytes (good, good.size() - 1), Fault::noSuffix },
        { "signature \"DFU\" the wrong way round",   withByte (withByte (good, 8, 'D'), 6, 'U'), Fault::noSuffix },
        { "suffix length 15",                        withByte (good, 5, 15),                Fault::noSuffix },
        { "suffix length 0",                         withByte (good, 5, 0),                 Fault::noSuffix },
        { "one payload byte changed",                withByte (good, 20000, 0x77),          Fault::crcMismatch },
        { "first byte changed",                      withByte (good, good.size(), 0x42), Fault::crcMismatch },
        { "ID in the suffix changed (CRC covers it)", withByte (good, 12, 0x48),            Fault::crcMismatch },
        { "CRC's last byte changed",                 withByte (good, 1, (unsigned char) (good[good.size() - 1] ^ 1)), Fault::crcMismatch },
    };

    // Each case goes through both the in-memory check and the file check, and the two must agree.
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (checkBytes (c.bytes), c.fault);
        EXPECT_EQ (checkAsFile (c.bytes), c.fault);
    }
}

TEST_F (FirmwareImageCheckTest, SuffixLengthLongerThanTheFile)
{
    // A 16-byte file whose suffix claims 32 bytes, with a CRC that matches its 12 bytes.
    unsigned char bytes[16] = { 0xff, 0xff, 0x49, 0x00, 0x31, 0x7f, 0x00, 0x01, 'U', 'F', 'D', 32 };
    // zlib's crc32 with a start of 0 is the standard CRC-32; the test stores its complement, hence
    // the XOR, taken over all 12 bytes before the CRC itself.
    auto crc = (uint32_t) crc32 (0, bytes, 12) ^ 0xffffffffu;     // little endian, as x86 stores it
    std::memcpy (bytes + 12, &crc, 4);

    // The CRC matches, but a claimed length of 32 exceeds the 16-byte file, so the length alone
    // gives noSuffix; with 16 in byte 11 and the CRC taken again, the same bytes pass.
    EXPECT_EQ (checkFirmwareImage (bytes, sizeof (bytes)), Fault::noSuffix);

    bytes[11] = 16;
    crc = (uint32_t) crc32 (0, bytes, 12) ^ 0xffffffffu;
    std::memcpy (bytes + 12, &crc, 4);
    EXPECT_EQ (checkFirmwareImage (bytes, sizeof (bytes)), Fault::none);
}

TEST_F (FirmwareImageCheckTest, MissingOrNoFileAndTheFileIsLeftAsItWas)
{
    const auto image = folder.path / "ZEM_Drum.dfu";
    EXPECT_EQ (checkFirmwareImageFile (image), Fault::missing);
    // A path whose folder does not exist counts as missing too, not as unreadable.
    EXPECT_EQ (checkFirmwareImageFile (folder.path / "no folder" / "ZEM_Drum.dfu"), Fault::missing);

    // A folder of that name cannot be read as an image.
    ASSERT_TRUE (std::filesystem::create_directory (image));
    EXPECT_EQ (checkFirmwareImageFile (image), Fault::unreadable);
    std::filesystem::remove_all (image);

    // Checked many times: the same bytes, the same time stamp.
    const auto good = makeImage ("7f31", "0049");
    ASSERT_TRUE (PlainFiles::write (image, good));
    // Five years back, so any write or touch by the check would show in the time stamp.
    const auto modified = std::filesystem::last_write_time (image) - std::chrono::hours (24 * 365 * 5);
    std::filesystem::last_write_time (image, modified);

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (checkFirmwareImageFile (image), Fault::none);

    // After three checks the bytes and the time stamp are unchanged: the check only reads the
    // file.
    EXPECT_EQ (PlainFiles::readBytes (image), good);
    EXPECT_EQ (std::filesystem::last_write_time (image), modified);
}
}
