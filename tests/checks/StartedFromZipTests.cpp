// Whether the program's folder is Explorer's copy out of a zip: its name pattern, and only
// inside the user's temp folder.

#include "checks/StartedFromZip.h"

#include <gtest/gtest.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
TEST (StartedFromZip, ExplorersFolderInsideTheTempFolderOnly)
{
    struct Case { const char* program; const char* temp; bool inside; };

    const char* temp = "C:\\Users\\Bob\\AppData\\Local\\Temp\\";     // as GetTempPath gives it
    const Case cases[] = {
        // As Explorer starts it: the zip's folder, and the release's folder inside it.
        { "C:\\Users\\Bob\\AppData\\Local\\Temp\\Temp1_ZEM-Drum-Firmware-Updater-1.0.zip\\ZEM-Drum-Firmware-Updater-1.0", temp, true },
        { "C:\\Users\\Bob\\AppData\\Local\\Temp\\Temp1_ZEM-Drum-Firmware-Updater-1.0.zip", temp, true },
        { "C:\\Users\\Bob\\AppData\\Local\\Temp\\Temp23_my drum (2).zip\\x", temp, true },
        { "c:\\users\\bob\\appdata\\local\\temp\\TEMP1_UPDATER.ZIP\\updater", temp, true },
        { "C:/Users/Bob/AppData/Local/Temp/Temp1_a.zip/a", "C:\\Users\\Bob\\AppData\\Local\\Temp", true },
        { "C:\\Users\\Bob\\AppData\\Local\\Temp\\Temp1_.zip", temp, true },

        // Extracted as the README says, or some other folder.
        { "C:\\Users\\Bob\\Downloads\\ZEM-Drum-Firmware-Updater-1.0", temp, false },
        { "C:\\Users\\Bob\\Downloads\\Temp1_ZEM-Drum-Firmware-Updater-1.0.zip\\ZEM-Drum-Firmware-Updater-1.0", temp, false },
        { "C:\\Users\\Bob\\AppData\\Local\\Temp", temp, false },
        { "C:\\Users\\Bob\\AppData\\Local\\Temp\\zem", temp, false },
        { "C:\\Users\\Bob\\AppData\\Local\\TempOld\\Temp1_a.zip\\a", temp, false },

        // Near misses of the name.
        { "C:\\Users\\Bob\\AppData\\Local\\Temp\\Temp_a.zip\\a", temp, false },
        { "C:\\Users\\Bob\\AppData\\Local\\Temp\\Temp1a.zip\\a", temp, false },
        { "C:\\Users\\Bob\\AppData\\Local\\Temp\\Temp1_a.zip.old\\a", temp, false },
        { "C:\\Users\\Bob\\AppData\\Local\\Temp\\Tmp1_a.zip\\a", temp, false },
        { "C:\\Users\\Bob\\AppData\\Local\\Temp\\Temp1_zip\\a", temp, false },
        { "C:\\Users\\Bob\\AppData\\Local\\Temp\\Temp1_a.7z\\a", temp, false },

        // No temp folder known.
        { "C:\\Users\\Bob\\AppData\\Local\\Temp\\Temp1_a.zip\\a", "", false },
    };

    for (auto& c : cases)
        EXPECT_EQ (startedFromInsideZip (c.program, c.temp), c.inside) << c.program << " in " << c.temp;
}
}
