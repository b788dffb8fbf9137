// The names beside the program that are plainly ZEM_Drum.dfu under another name, and those that
// are not.

#include "checks/FirmwareNearMiss.h"

#include <gtest/gtest.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
// Each name goes alone through isFirmwareNearMiss; the exact name is false, and so are downloads
// under way, which isFirmwareDownloadUnderWay reports instead.
TEST (FirmwareNearMiss, NamesAUserOrABrowserMakes)
{
    struct Case { const char* name; bool nearMiss; };

    // The copy marks take a number only where their form has one: "(12)" and "copy 2" pass, while
    // "()", "(a)", "- Copy 2" and "copy (2)" fail. Blanks or a tab around a name make even the
    // exact name a near miss, but a lone blank and padded names of other files stay false.
    const Case cases[] = {
        // Another extension: hidden by Explorer, or added by an editor or a browser.
        { "ZEM_Drum.dfu.dfu", true },
        { "ZEM_Drum.dfu.txt", true },
        { "ZEM_Drum.dfu.bin", true },
        { "ZEM_Drum.txt.dfu", true },
        { "ZEM_Drum.dfu.dfu.dfu", true },

        // Copy marks: browsers, Explorer, file managers.
        { "ZEM_Drum (1).dfu", true },
        { "ZEM_Drum (12).dfu", true },
        { "ZEM_Drum(1).dfu", true },
        { "ZEM_Drum - Copy.dfu", true },
        { "ZEM_Drum - Copy (2).dfu", true },
        { "ZEM_Drum copy.dfu", true },
        { "ZEM_Drum copy 2.dfu", true },
        { "ZEM_Drum 2.dfu", true },
        { "ZEM_Drum (copy).dfu", true },
        { "ZEM_Drum (another copy).dfu", true },
        { "ZEM_Drum (3rd copy).dfu", true },
        { "ZEM_Drum.dfu (1).txt", true },
        { "ZEM_Drum (1).dfu.txt", true },

        // Letter case and the blank between the words (Windows finds another case itself).
        { "zem_drum.dfu", true },
        { "ZEM_DRUM.DFU", true },
        { "ZEM_Drum.DFU", true },
        { "ZEM Drum.dfu", true },
        { "ZEM-Drum.dfu", true },
        { "ZEMDrum.dfu", true },
        { "Zem Drum (1).Dfu", true },

        // Blanks before or after the name, which the name shown hides.
        { "ZEM_Drum.dfu ", true },
        { " ZEM_Drum.dfu", true },
        { "ZEM_Drum (1).dfu  ", true },
        { "\tZEM_Drum.dfu.txt", true },

        // The file itself, and names that are something else.
        { "ZEM_Drum.dfu", false },
        { "ZEM_Drum.txt", false },
        { "ZEM_Drum", false },
        { "ZEM_Drum.zip", false },
        { "ZEM_Drum.dfu.crdownload", false },       // still downloading
        { "ZEM_Drum.dfu.part", false },
        { "ZEM_Drum (1).dfu.part", false },
        { "ZEM_Drumkit.dfu", false },
        { "ZEM_Drum_v2.dfu", false },
        { "Other.dfu", false },
        { "dfu-util", false },
        { "ZEM_Drum..dfu", false },
        { "ZEM_Drum.dfu.", false },
        { " ", false },
        { " ZEM_Drum.txt ", false },
        { " ZEM_Drum.dfu.part", false },
        { "ZEM_Drum ().dfu", false },
        { "ZEM_Drum (a).dfu", false },
        { "ZEM_Drum (th copy).dfu", false },
        { "ZEM_Drum - Copy ().dfu", false },
        { "ZEM_Drum - Copy 2.dfu", false },
        { "ZEM_Drum copy (2).dfu", false },
        { "ZEM__Drum.dfu", false },
        { "ZEM", false },
        { "", false },
    };

    // The name is printed in quotes so that leading or trailing blanks and tabs show in a failure.
    for (auto& c : cases)
        EXPECT_EQ (isFirmwareNearMiss (c.name), c.nearMiss) << '"' << c.name << '"';
}

// findFirmwareNearMiss names one near miss from a list of names, or returns an empty string when
// the list holds none.
TEST (FirmwareNearMiss, OneNamedOfSeveralTheShortestFirst)
{
    EXPECT_EQ (findFirmwareNearMiss ({}), "");
    EXPECT_EQ (findFirmwareNearMiss ({ "dfu-util", "ZEMDrumFirmwareUpdater", "README.txt" }), "");
    EXPECT_EQ (findFirmwareNearMiss ({ "dfu-util", "ZEM_Drum (1).dfu", "README.txt" }), "ZEM_Drum (1).dfu");
    // The shortest wins: "ZEM_Drum(1).dfu" has 15 characters, the two others 16.
    EXPECT_EQ (findFirmwareNearMiss ({ "ZEM_Drum (1).dfu", "ZEM_Drum.dfu.dfu", "ZEM_Drum(1).dfu" }), "ZEM_Drum(1).dfu");
    // Both names have 16 characters, and the one listed second is returned, so the first listed
    // does not win this tie.
    EXPECT_EQ (findFirmwareNearMiss ({ "ZEM_Drum.dfu.txt", "ZEM_Drum.dfu.dfu" }), "ZEM_Drum.dfu.dfu");
    // Neither a download under way nor the exact image is a near miss, so nothing is named.
    EXPECT_EQ (findFirmwareNearMiss ({ "ZEM_Drum.dfu.part", "ZEM_Drum.dfu" }), "");
}

// A name counts only when it is the image's name, plain or copy-marked, followed by a browser's
// download extension in any letter case; another extension, a further extension after it, or
// another base name does not count.
TEST (FirmwareNearMiss, DownloadsStillUnderWay)
{
    struct Case { const char* name; bool underWay; };

    const Case cases[] = {
        { "ZEM_Drum.dfu.crdownload", true },        // Chrome, Edge
        { "ZEM_Drum.dfu.part", true },              // Firefox
        { "ZEM_Drum.dfu.partial", true },           // old Edge
        { "ZEM_Drum.dfu.download", true },          // Safari (a folder)
        { "ZEM_Drum (1).dfu.crdownload", true },    // a second download of it
        { "ZEM_Drum.dfu.CRDOWNLOAD", true },
        { "ZEM_Drum.dfu", false },
        { "ZEM_Drum.dfu.tmp", false },              // anything's; no browser's
        { "ZEM_Drum.dfu.part.txt", false },
        { "Unconfirmed 123456.crdownload", false },
        { "Other.dfu.part", false },
        { ".crdownload", false },
        { "", false },
    };

    for (auto& c : cases)
        EXPECT_EQ (isFirmwareDownloadUnderWay (c.name), c.underWay) << '"' << c.name << '"';
}

// findFirmwareNeighbours reads each file's name, time and, where a case sets the third field, its
// folder flag, and reports three names, each empty when nothing fits.
TEST (FirmwareNearMiss, NeighboursOfTheImage)
{
    // Times in seconds; only their order matters.
    struct Case
    {
        const char* what;
        std::vector<FileBeside> files;
        const char* nearMiss;
        const char* newerCopy;
        const char* downloading;
    };

    // The near miss is reported whatever its age, even beside the image; a newer copy needs the
    // image as a file and is the newest near miss later than it: in the third case (2) at 30 beats
    // (1) at 20, while (1) stays the near miss. Folders count as neither image nor near miss, but
    // a download may be a folder.
    const Case cases[] = {
        { "nothing beside it", { { "ZEM_Drum.dfu", 10 }, { "dfu-util", 20 } }, "", "", "" },
        { "an older copy: not newer", { { "ZEM_Drum.dfu", 10 }, { "ZEM_Drum (1).dfu", 5 } }, "ZEM_Drum (1).dfu", "", "" },
        { "the newest of the newer copies",
          { { "ZEM_Drum (2).dfu", 30 }, { "ZEM_Drum.dfu", 10 }, { "ZEM_Drum (1).dfu", 20 }, { "ZEM_Drum - Copy.dfu", 5 } },
          "ZEM_Drum (1).dfu", "ZEM_Drum (2).dfu", "" },
        { "no image: no newer copy", { { "ZEM_Drum (1).dfu", 30 } }, "ZEM_Drum (1).dfu", "", "" },
        { "a folder named like the image is none", { { "ZEM_Drum.dfu", 10, true }, { "ZEM_Drum (1).dfu", 30 } }, "ZEM_Drum (1).dfu", "", "" },
        { "a folder is no near miss", { { "ZEM_Drum.dfu", 10 }, { "ZEM_Drum (1).dfu", 30, true } }, "", "", "" },
        { "Safari's download is a folder", { { "ZEM_Drum.dfu.download", 30, true } }, "", "", "ZEM_Drum.dfu.download" },
        { "a download beside the image", { { "ZEM_Drum.dfu", 10 }, { "ZEM_Drum (1).dfu.crdownload", 30 } }, "", "", "ZEM_Drum (1).dfu.crdownload" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto found = findFirmwareNeighbours (c.files);
        EXPECT_EQ (found.nearMiss, c.nearMiss);
        EXPECT_EQ (found.newerCopy, c.newerCopy);
        EXPECT_EQ (found.downloading, c.downloading);
    }
}
}
