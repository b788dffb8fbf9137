#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    namespace fs = std::filesystem;

    /** A folder for one test, removed at its end; links in it are removed, not followed. */
    struct TestFolder
    {
        explicit TestFolder (const char* prefix)
        {
            auto pattern = (fs::temp_directory_path() / (std::string (prefix) + "XXXXXX")).string();
            path = ::mkdtemp (pattern.data()) != nullptr ? fs::path (pattern) : fs::path();
        }

        ~TestFolder()
        {
            std::error_code ignored;
            fs::remove_all (path, ignored);
        }

        fs::path path;
    };

    inline void write (const fs::path& file, const std::string& text)
    {
        std::ofstream (file, std::ios::binary) << text;
    }

    /** Everything under a folder, followed into no link: names, where each link points, what
        each file holds.
    */
    inline std::vector<std::string> listing (const fs::path& folder)
    {
        std::vector<std::string> lines;

        for (auto& entry : fs::recursive_directory_iterator (folder))
        {
            auto line = fs::relative (entry.path(), folder).string();

            if (entry.is_symlink())
            {
                line += " -> " + fs::read_symlink (entry.path()).string();
            }
            else if (entry.is_regular_file())
            {
                std::ifstream in (entry.path(), std::ios::binary);
                line += ": " + std::string (std::istreambuf_iterator<char> (in), {});
            }

            lines.push_back (line);
        }

        std::sort (lines.begin(), lines.end());
        return lines;
    }

    inline mode_t modeOf (const fs::path& path)
    {
        struct stat info {};
        return ::lstat (path.c_str(), &info) == 0 ? info.st_mode : 0;
    }

    /** The user's folder with something in it that must stay as it is. */
    struct UsersFolder : TestFolder
    {
        UsersFolder() : TestFolder ("zem-users-folder-")
        {
            write (path / "letter.txt", "keep me");
            fs::create_directory (path / "photos");
            write (path / "photos" / "drum.jpg", "also me");
        }
    };
}
