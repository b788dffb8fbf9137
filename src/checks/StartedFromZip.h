#pragma once

// Plain C++ only, like the other checks.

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
}
