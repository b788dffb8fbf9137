#pragma once

// Plain C++ only, like the other checks.

#include <string>
#include <string_view>
#include <vector>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** True if a file name is plainly ZEM_Drum.dfu under another name, as a download or a
        rename by hand makes it: another extension added ("ZEM_Drum.dfu.dfu", what a hidden
        extension makes of a renamed download, or "ZEM_Drum.dfu.txt"), a copy mark
        ("ZEM_Drum (1).dfu", "ZEM_Drum(1).dfu", "ZEM_Drum - Copy.dfu", "ZEM_Drum copy.dfu",
        "ZEM_Drum (copy).dfu"), other letter case or a blank or dash for the underscore
        ("zem_drum.dfu", "ZEM Drum.dfu"). ZEM_Drum.dfu itself is none, and neither is a download
        still under way (".crdownload", ".part") nor a name without ".dfu" in it. Blanks before
        or after any of these names make a near miss too (" ZEM_Drum.dfu", "ZEM_Drum.dfu ").

        Names are UTF-8; letters compare ignoring the case of ASCII letters.
    */
    bool isFirmwareNearMiss (std::string_view fileName);

    /** True if a file name is a browser's download of ZEM_Drum.dfu, or of a near miss, still
        under way: the name with ".crdownload" (Chrome, Edge), ".part" (Firefox), ".partial"
        (old Edge) or ".download" (Safari) added. */
    bool isFirmwareDownloadUnderWay (std::string_view fileName);

    /** Of the names of the files beside the program, the near miss to name in the status (the
        shortest, then the first in byte order); empty if there is none.
    */
    std::string findFirmwareNearMiss (const std::vector<std::string>& fileNames);

    /** A file or folder beside the program. */
    struct FileBeside
    {
        std::string name;
        long long modified = 0;     // its modification time, in any unit that grows with time
        bool isFolder = false;
    };

    /** What the files beside the program tell of ZEM_Drum.dfu, for the status; each empty if
        there is none. */
    struct FirmwareNeighbours
    {
        std::string nearMiss;       // a file that is plainly it under another name (findFirmwareNearMiss)
        std::string newerCopy;      // with ZEM_Drum.dfu there: the newest near miss that is newer than it
        std::string downloading;    // a download of it still under way (the shortest name, then the first)
    };

    FirmwareNeighbours findFirmwareNeighbours (const std::vector<FileBeside>& files);
}
