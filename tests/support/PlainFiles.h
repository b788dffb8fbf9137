#pragma once

// Files for the checks' tests in plain C++, as the checks themselves are: no JUCE.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater::PlainFiles
{
    using Bytes = std::vector<unsigned char>;

    /** Returns the file's bytes as a string; empty if it cannot be read. */
    inline std::string readText (const std::filesystem::path& file)
    {
        std::ifstream in (file, std::ios::binary);
        return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    }

    /** Returns the file's bytes. */
    inline Bytes readBytes (const std::filesystem::path& file)
    {
        const auto text = readText (file);
        return { text.begin(), text.end() };
    }

    /** Replaces the file with these bytes; returns false if it cannot be written. */
    inline bool write (const std::filesystem::path& file, const Bytes& bytes)
    {
        std::ofstream out (file, std::ios::binary | std::ios::trunc);
        out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
        return out.good();
    }

    /** Returns the number written in a recording's .exit file. */
    inline uint32_t readExitCode (const std::filesystem::path& file)
    {
        return (uint32_t) std::strtoull (readText (file).c_str(), nullptr, 10);
    }

    /** A folder of its own under the system's temporary folder, removed with this object. */
    struct TemporaryFolder
    {
        explicit TemporaryFolder (const std::string& name)
            : path (std::filesystem::temp_directory_path()
                        / (name + " " + std::to_string (std::random_device{}()) + "-" + std::to_string (std::random_device{}())))
        {
            std::filesystem::create_directories (path);
        }

        ~TemporaryFolder()
        {
            std::error_code ignored;
            std::filesystem::remove_all (path, ignored);
        }

        const std::filesystem::path path;
    };

    /** Quotes an argument for sh. */
    inline std::string shellQuoted (const std::string& text)
    {
        std::string quoted = "'";

        for (auto c : text)
            quoted += c == '\'' ? std::string ("'\\''") : std::string (1, c);

        return quoted + "'";
    }
}
