/*
 * Tells whether the program runs from Explorer's temporary copy of a zip. Both paths are split
 * into lower-cased names, and the temp folder's names must be a strict prefix of the program
 * folder's. Some name after that prefix must then look like Temp, digits, underscore, anything,
 * .zip. On Windows the wide-string form first gives both folders their long names and converts
 * them to UTF-8, then runs the same test.
 */
#include "StartedFromZip.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#if defined (_WIN32)
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#endif

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    // The names of a path, without empty ones (a trailing separator, a doubled one).
    std::vector<std::string> namesOf (std::string_view path)
    {
        std::vector<std::string> names;
        std::string name;

        for (auto c : path)
        {
            if (c == '\\' || c == '/')
            {
                if (! name.empty())
                    names.push_back (name);

                name.clear();
            }
            else
            {
                // Each byte is lower-cased on its own; the unsigned char cast keeps bytes above
                // 127 from reaching tolower as negative values.
                name += (char) std::tolower ((unsigned char) c);
            }
        }

        if (! name.empty())
            names.push_back (name);

        return names;
    }

    // "temp", one digit or more, "_", anything, ".zip" (the name already in lower case).
    bool isExplorersZipFolder (const std::string& name)
    {
        const std::string_view head ("temp"), tail (".zip");

        // The shortest match is "temp1_.zip": the head, one digit, the underscore and the tail,
        // hence the 2.
        if (name.size() < head.size() + 2 + tail.size()
             || name.compare (0, head.size(), head) != 0
             || name.compare (name.size() - tail.size(), tail.size(), tail) != 0)
            return false;

        auto i = head.size();
        const auto digitsStart = i;

        while (i < name.size() && std::isdigit ((unsigned char) name[i]))
            ++i;

        return i > digitsStart && i < name.size() - tail.size() && name[i] == '_';
    }
}

bool startedFromInsideZip (std::string_view programFolder, std::string_view tempFolder)
{
    const auto program = namesOf (programFolder);
    const auto temp = namesOf (tempFolder);

    // An empty temp path would match every program folder. The program folder must lie strictly
    // below the temp folder, so two equal paths give false.
    if (temp.empty() || program.size() <= temp.size()
         || ! std::equal (temp.begin(), temp.end(), program.begin()))
        return false;

    return std::any_of (program.begin() + (std::ptrdiff_t) temp.size(), program.end(), isExplorersZipFolder);
}

#if defined (_WIN32)
namespace
{
    std::wstring longNameOf (const std::wstring& path)
    {
        const auto size = ::GetLongPathNameW (path.c_str(), nullptr, 0);

        if (size == 0)
            return path;

        std::wstring name (size, L'\0');
        const auto length = ::GetLongPathNameW (path.c_str(), name.data(), size);

        // A length at or above size means the buffer did not hold the whole name, so the path is
        // kept as given.
        if (length == 0 || length >= size)
            return path;

        name.resize (length);
        return name;
    }

    std::string utf8Of (const std::wstring& text)
    {
        const auto size = ::WideCharToMultiByte (CP_UTF8, 0, text.data(), (int) text.size(), nullptr, 0, nullptr, nullptr);
        std::string result ((size_t) std::max (size, 0), '\0');

        if (size > 0)
            ::WideCharToMultiByte (CP_UTF8, 0, text.data(), (int) text.size(), result.data(), size, nullptr, nullptr);

        return result;
    }
}

bool startedFromInsideZip (const std::wstring& programFolder, const std::wstring& tempFolder)
{
    return startedFromInsideZip (utf8Of (longNameOf (programFolder)), utf8Of (longNameOf (tempFolder)));
}
#endif
}
