#pragma once

// Plain C++ only, like the other checks; on Windows also the system's own long names.

#include <string>
#include <string_view>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** True if the program's folder is where Windows' Explorer puts a program that is started
        from inside a zip file: a folder named like "Temp1_<zip name>.zip" (any number after
        "Temp", any case) inside the user's temp folder. Explorer copies the program alone
        there, without anything that lay beside it in the zip.

        Both paths are whole paths, with '\' or '/' between their names; names compare ignoring
        the case of ASCII letters, as Windows does.
    */
    bool startedFromInsideZip (std::string_view programFolder, std::string_view tempFolder);

   #if defined (_WIN32)
    /** The same for two folders that are there, each first given its long name
        (GetLongPathNameW), so that a temp folder in its 8.3 short form ("C:\Users\BOBSMI~1\...",
        as TEMP may hold it) still matches the program's folder in its long form, and the
        other way round. A folder whose long name cannot be had is taken as it is.
    */
    bool startedFromInsideZip (const std::wstring& programFolder, const std::wstring& tempFolder);
   #endif
}
