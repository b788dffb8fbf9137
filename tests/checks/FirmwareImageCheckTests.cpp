// The firmware image check, on files made by Debian's dfu-suffix and then damaged as downloads
// and mix-ups damage them.

#include "checks/FirmwareImageCheck.h"

#include <juce_core/juce_core.h>
#include <gtest/gtest.h>
#include <zlib.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    using Fault = FirmwareImageFault;

    const juce::File dfuSuffixTool (ZEM_DFU_SUFFIX);

    class FirmwareImageCheckTest : public ::testing::Test
    {
    protected:
        void TearDown() override { folder.deleteRecursively(); }

        /** 30000 random bytes with a suffix that dfu-suffix adds for this vendor and product. */
        juce::MemoryBlock makeImage (const char* vendor, const char* product)
        {
            juce::MemoryBlock payload;
            juce::Random random (4711);

            for (int i = 0; i < 30000; ++i)
            {
                const auto byte = (juce::uint8) random.nextInt (256);
                payload.append (&byte, 1);
            }

            auto file = folder.getChildFile (juce::String ("image-") + vendor + "-" + product);
            file.replaceWithData (payload.getData(), payload.getSize());

            juce::ChildProcess tool;
            EXPECT_TRUE (tool.start ({ dfuSuffixTool.getFullPathName(), "-v", vendor, "-p", product, "-a",
                                       file.getFullPathName() }));
            tool.readAllProcessOutput();
            EXPECT_EQ (tool.getExitCode(), 0u);

            juce::MemoryBlock image;
            file.loadFileAsData (image);
            return image;
        }

        Fault checkAsFile (const juce::MemoryBlock& bytes)
        {
            auto file = folder.getChildFile ("ZEM_Drum.dfu");
            file.deleteFile();

            // JUCE's replaceWithData deletes the file for no bytes.
            EXPECT_TRUE (bytes.getSize() == 0 ? file.create().wasOk() : file.replaceWithData (bytes.getData(), bytes.getSize()));
            return checkFirmwareImageFile (file.getFullPathName().toStdString());
        }

        static Fault checkBytes (const juce::MemoryBlock& bytes)
        {
            return checkFirmwareImage (static_cast<const unsigned char*> (bytes.getData()), bytes.getSize());
        }

        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("image check " + juce::Uuid().toString());     // one per test process

        void SetUp() override
        {
            ASSERT_TRUE (dfuSuffixTool.existsAsFile()) << "install dfu-util (it carries dfu-suffix)";
            folder.createDirectory();
        }
    };

    juce::MemoryBlock withByte (juce::MemoryBlock bytes, size_t fromEnd, juce::uint8 value)
    {
        static_cast<juce::uint8*> (bytes.getData())[bytes.getSize() - fromEnd] = value;
        return bytes;
    }

    juce::MemoryBlock firstBytes (const juce::MemoryBlock& bytes, size_t size)
    {
        return { bytes.getData(), juce::jmin (size, bytes.getSize()) };
    }
}

TEST_F (FirmwareImageCheckTest, EachFaultAndTheWildcard)
{
    const auto good = makeImage ("7f31", "0049");
    ASSERT_EQ (good.getSize(), 30016u);

    struct Case { const char* what; juce::MemoryBlock bytes; Fault fault; };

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
        { "a suffix alone, of an empty payload",     juce::MemoryBlock (good.begin() + 30000, 16), Fault::crcMismatch },
        { "last 100 bytes cut off",                  firstBytes (good, good.getSize() - 100), Fault::noSuffix },
        { "last byte cut off",                       firstBytes (good, good.getSize() - 1), Fault::noSuffix },
        { "signature \"DFU\" the wrong way round",   withByte (withByte (good, 8, 'D'), 6, 'U'), Fault::noSuffix },
        { "suffix length 15",                        withByte (good, 5, 15),                Fault::noSuffix },
        { "suffix length 0",                         withByte (good, 5, 0),                 Fault::noSuffix },
        { "one payload byte changed",                withByte (good, 20000, 0x77),          Fault::crcMismatch },
        { "first byte changed",                      withByte (good, good.getSize(), 0x42), Fault::crcMismatch },
        { "ID in the suffix changed (CRC covers it)", withByte (good, 12, 0x48),            Fault::crcMismatch },
        { "CRC's last byte changed",                 withByte (good, 1, (juce::uint8) (good[good.getSize() - 1] ^ 1)), Fault::crcMismatch },
    };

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
    juce::uint8 bytes[16] = { 0xff, 0xff, 0x49, 0x00, 0x31, 0x7f, 0x00, 0x01, 'U', 'F', 'D', 32 };
    auto crc = (juce::uint32) crc32 (0, bytes, 12) ^ 0xffffffffu;     // little endian, as x86 stores it
    std::memcpy (bytes + 12, &crc, 4);

    EXPECT_EQ (checkFirmwareImage (bytes, sizeof (bytes)), Fault::noSuffix);

    bytes[11] = 16;
    crc = (juce::uint32) crc32 (0, bytes, 12) ^ 0xffffffffu;
    std::memcpy (bytes + 12, &crc, 4);
    EXPECT_EQ (checkFirmwareImage (bytes, sizeof (bytes)), Fault::none);
}

TEST_F (FirmwareImageCheckTest, MissingOrNoFileAndTheFileIsLeftAsItWas)
{
    const auto image = folder.getChildFile ("ZEM_Drum.dfu");
    EXPECT_EQ (checkFirmwareImageFile (image.getFullPathName().toStdString()), Fault::missing);
    EXPECT_EQ (checkFirmwareImageFile (folder.getChildFile ("no folder").getChildFile ("ZEM_Drum.dfu")
                                           .getFullPathName().toStdString()), Fault::missing);

    // A folder of that name cannot be read as an image.
    ASSERT_TRUE (image.createDirectory());
    EXPECT_EQ (checkFirmwareImageFile (image.getFullPathName().toStdString()), Fault::unreadable);
    image.deleteRecursively();

    // Checked many times: the same bytes, the same time stamp.
    const auto good = makeImage ("7f31", "0049");
    image.replaceWithData (good.getData(), good.getSize());
    const auto modified = juce::Time (2020, 1, 2, 3, 4);
    image.setLastModificationTime (modified);

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (checkFirmwareImageFile (image.getFullPathName().toStdString()), Fault::none);

    juce::MemoryBlock after;
    image.loadFileAsData (after);
    EXPECT_EQ (after, good);
    EXPECT_EQ (image.getLastModificationTime(), modified);
}
}
