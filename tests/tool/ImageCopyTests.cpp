// The write's copy of the image: the bytes read once at the click, checked, and written into
// the scratch folder, which the write's command line names by a plain relative name. Whatever
// happens to ZEM_Drum.dfu afterwards, the copy holds what was checked; a file that fails leaves
// no copy; a killed write's copy goes with its folder.

#include "support/FirmwareImages.h"
#include "support/TestFolders.h"
#include "tool/DfuUtilityRunner.h"

#include <gtest/gtest.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes;
    }
}

TEST (ImageCopy, TheCopyHoldsTheBytesCheckedWhateverHappensToTheFileAfterwards)
{
    TestFolder program ("zem-copy-program-");
    const juce::File folder (program.path.string());
    const auto image = folder.getChildFile ("ZEM_Drum.dfu");
    ASSERT_TRUE (FirmwareImages::writeGood (image));

    DfuUtilityRunner runner (folder);
    const auto copy = runner.copyImageForWrite();
    ASSERT_EQ (copy.fault, FirmwareImageFault::none);
    ASSERT_TRUE (copy.copied);

    const auto copied = runner.getScratchFolder().getFolder().getChildFile (ScratchFolder::imageCopyName);
    EXPECT_EQ (bytesOf (copied), FirmwareImages::goodBytes());

    // The write names the copy alone, by its name in its working folder.
    const auto arguments = runner.createFlashingArguments();
    EXPECT_EQ (arguments[arguments.indexOf ("-D") + 1], "ZEM_Drum.dfu");
    EXPECT_FALSE (arguments.joinIntoString (" ", 1).contains (folder.getFullPathName()));

    // Cut, replaced by a damaged file, turned into a link to one: the copy stays as checked.
    const auto damaged = folder.getChildFile ("damaged.dfu");
    ASSERT_TRUE (FirmwareImages::writeCut (damaged));
    const auto size = FirmwareImages::goodBytes().getSize();
    ASSERT_TRUE (image.replaceWithData (FirmwareImages::goodBytes().getData(), size / 2));
    EXPECT_EQ (bytesOf (copied), FirmwareImages::goodBytes());
    ASSERT_TRUE (image.deleteFile() && damaged.createSymbolicLink (image, true));
    EXPECT_EQ (bytesOf (copied), FirmwareImages::goodBytes());
}

TEST (ImageCopy, AnImageThatFailsLeavesNoCopy)
{
    struct Case { const char* what; std::function<bool (const juce::File&)> make; FirmwareImageFault fault; };

    const Case cases[] {
        { "missing",        [] (const juce::File&) { return true; },                        FirmwareImageFault::missing },
        { "cut short",      [] (const juce::File& f) { return FirmwareImages::writeCut (f); }, FirmwareImageFault::noSuffix },
        { "a folder",       [] (const juce::File& f) { return f.createDirectory().wasOk(); }, FirmwareImageFault::unreadable },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TestFolder program ("zem-copy-program-");
        const juce::File folder (program.path.string());
        ASSERT_TRUE (c.make (folder.getChildFile ("ZEM_Drum.dfu")));

        DfuUtilityRunner runner (folder);

        // An earlier good copy does not stay behind either.
        ASSERT_TRUE (runner.prepareScratchFolder());
        const auto copied = runner.getScratchFolder().getFolder().getChildFile (ScratchFolder::imageCopyName);
        ASSERT_TRUE (FirmwareImages::writeGood (copied));

        const auto copy = runner.copyImageForWrite();
        EXPECT_EQ (copy.fault, c.fault);
        EXPECT_FALSE (copy.copied);
        EXPECT_FALSE (copied.exists());
    }
}

TEST (ImageCopy, AKilledWritesCopyGoesWithItsFolderAndNothingElseDoes)
{
    TestFolder temp ("zem-copy-temp-");
    const juce::File parent (temp.path.string());

    auto leftOver = [&parent] (const char* name, std::initializer_list<const char*> files)
    {
        const auto folder = parent.getChildFile (juce::String (ScratchFolder::namePrefix) + name);
        folder.createDirectory();
        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);

        for (auto* file : files)
            folder.getChildFile (file).replaceWithText ("x");

        return folder;
    };

    const auto onlyTheCopy = leftOver ("a1", { ScratchFolder::imageCopyName });
    const auto more = leftOver ("b2", { ScratchFolder::imageCopyName, "-v" });
    const auto other = leftOver ("c3", { "firmware.bin" });
    const auto linked = leftOver ("d4", {});
    ASSERT_TRUE (parent.getChildFile ("elsewhere").replaceWithText ("keep"));
    ASSERT_TRUE (parent.getChildFile ("elsewhere").createSymbolicLink (linked.getChildFile (ScratchFolder::imageCopyName), true));

    EXPECT_EQ (ScratchFolder::removeLeftovers (parent), 1);
    EXPECT_FALSE (onlyTheCopy.exists());
    EXPECT_TRUE (more.getChildFile (ScratchFolder::imageCopyName).existsAsFile());
    EXPECT_TRUE (other.getChildFile ("firmware.bin").existsAsFile());
    EXPECT_TRUE (linked.isDirectory());
    EXPECT_EQ (parent.getChildFile ("elsewhere").loadFileAsString(), "keep");
}
}
