/*
 * Tells which names of files beside the program are plainly ZEM_Drum.dfu under another name.
 * isFirmwareNearMiss trims blanks, lowers the case and requires "zem", one optional separator and
 * "drum". The rest is parsed as an optional copy mark and dot-separated pieces, each an
 * alphanumeric extension followed by an optional copy mark. It needs some "dfu" extension, and the
 * last extension must not be a partial download. isFirmwareDownloadUnderWay strips one browser
 * extension and tests what is left. The two finders pick a single winner with comesFirst, so the
 * result does not depend on the order of the listing.
 */
#include "FirmwareNearMiss.h"

#include <algorithm>
#include <cctype>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    // Lowers each byte separately, so bytes of multi-byte UTF-8 characters are handled one at a
    // time.
    std::string lowered (std::string_view text)
    {
        std::string result (text);

        for (auto& c : result)
            c = (char) std::tolower ((unsigned char) c);

        return result;
    }

    // On a mismatch, text is left unchanged.
    bool skip (std::string_view& text, std::string_view head)
    {
        if (text.substr (0, head.size()) != head)
            return false;

        text.remove_prefix (head.size());
        return true;
    }

    bool isNumber (std::string_view text)
    {
        return ! text.empty() && std::all_of (text.begin(), text.end(), [] (char c) { return std::isdigit ((unsigned char) c) != 0; });
    }

    /** What goes inside the brackets of a copy mark: "1", "copy", "another copy", "3rd copy". */
    bool isBracketedMark (std::string_view inner)
    {
        // The length of at least 8 guarantees an ordinal of at least 3 characters, so both
        // substrings are in range. For "3rd copy", the ordinal is "3rd", its suffix is "rd" and
        // the number is "3".
        if (isNumber (inner) || inner == "copy" || inner == "another copy")
            return true;

        if (inner.size() < 8 || inner.substr (inner.size() - 5) != " copy")
            return false;

        const auto ordinal = inner.substr (0, inner.size() - 5);
        const auto suffix = ordinal.substr (ordinal.size() - 2);
        return isNumber (ordinal.substr (0, ordinal.size() - 2))
                && (suffix == "st" || suffix == "nd" || suffix == "rd" || suffix == "th");
    }

    /** A mark a browser, Explorer or a file manager adds to a copy's name (lower case): " (1)",
        "(1)", " - copy", " - copy (2)", " copy", " copy 2", " 2", " (copy)", " (another copy)",
        " (3rd copy)".
    */
    bool isCopyMark (std::string_view mark)
    {
        if (mark.empty())
            return false;

        // " - copy (2)": after the head, " (2)" is left; skipping " (" leaves "2)", whose last
        // byte is ')' and whose rest "2" is a number.
        if (skip (mark, " - copy"))
            return mark.empty() || (skip (mark, " (") && mark.size() > 1 && mark.back() == ')'
                                     && isNumber (mark.substr (0, mark.size() - 1)));

        // Takes " copy" alone, or " copy 2" with a blank and digits after it.
        if (skip (mark, " copy"))
            return mark.empty() || (skip (mark, " ") && isNumber (mark));

        // The blank is optional, so both " (1)" and "(1)" match, and " 2" falls through to
        // isNumber.
        skip (mark, " ");

        if (skip (mark, "("))
            return mark.size() > 1 && mark.back() == ')' && isBracketedMark (mark.substr (0, mark.size() - 1));

        return isNumber (mark);
    }

    /** What a browser names a download that is still under way. */
    bool isDownloadUnderWay (std::string_view extension)
    {
        return extension == "crdownload" || extension == "part" || extension == "partial"
                || extension == "download";
    }

    /** What a download that is still under way, or was cut off, is named meanwhile. */
    bool isPartialDownload (std::string_view extension)
    {
        // "tmp" counts as partial for a near miss, but not as a download still under way.
        return isDownloadUnderWay (extension) || extension == "tmp";
    }

    bool isBlank (char c)   { return c == ' ' || c == '\t'; }

    std::string_view trimmed (std::string_view text)
    {
        while (! text.empty() && isBlank (text.front()))
            text.remove_prefix (1);

        while (! text.empty() && isBlank (text.back()))
            text.remove_suffix (1);

        return text;
    }

    /** Shortest first, then in byte order. */
    bool comesFirst (const std::string& name, const std::string& other)
    {
        // An empty other always loses, so the first candidate is taken. Shorter names win: "zem
        // drum.dfu" beats "ZEM_Drum (1).dfu".
        return other.empty() || name.size() < other.size() || (name.size() == other.size() && name < other);
    }
}

bool isFirmwareNearMiss (std::string_view fileName)
{
    // Only the exact, case-sensitive name is excluded; "zem_drum.dfu" goes on and counts as a near
    // miss.
    if (fileName == "ZEM_Drum.dfu")
        return false;

    // Blanks around the name, which the name shown hides.
    if (const auto inner = trimmed (fileName); inner.size() != fileName.size())
        return ! inner.empty() && (inner == "ZEM_Drum.dfu" || isFirmwareNearMiss (inner));

    // The inner name has no blanks at either end, so the recursion above goes only one level deep.
    const auto name = lowered (fileName);
    std::string_view rest (name);

    // "zem_drum", "zem drum", "zem-drum" or "zemdrum".
    if (! skip (rest, "zem"))
        return false;

    // At most one separator is skipped, so "zem__drum" fails at "drum".
    if (! rest.empty() && (rest.front() == '_' || rest.front() == ' ' || rest.front() == '-'))
        rest.remove_prefix (1);

    if (! skip (rest, "drum"))
        return false;

    // Then a copy mark or nothing, and the extensions, each perhaps with a copy mark of its
    // own ("ZEM_Drum.dfu (1).txt").
    auto dot = rest.find ('.');
    // For "zem_drum (1).dfu.txt", rest is " (1).dfu.txt" and head is " (1)".
    const auto head = rest.substr (0, dot);

    // A name without any dot has no extension and is never a near miss.
    if (dot == std::string_view::npos || ! (head.empty() || isCopyMark (head)))
        return false;

    bool hasDfu = false;
    std::string_view last;

    while (dot != std::string_view::npos)
    {
        rest.remove_prefix (dot + 1);
        dot = rest.find ('.');
        const auto piece = rest.substr (0, dot);
        // The extension is the leading run of letters and digits; whatever follows in the piece
        // must be a copy mark. "dfu (1)" gives "dfu" and " (1)".
        const auto extensionEnd = std::find_if (piece.begin(), piece.end(), [] (char c) { return std::isalnum ((unsigned char) c) == 0; });
        const auto extension = piece.substr (0, (size_t) (extensionEnd - piece.begin()));
        const auto mark = piece.substr (extension.size());

        // An empty piece, as in "zem_drum..dfu", is refused.
        if (extension.empty() || ! (mark.empty() || isCopyMark (mark)))
            return false;

        hasDfu = hasDfu || extension == "dfu";
        last = extension;
    }

    // Only the final extension decides: "zem_drum.dfu.txt" is a near miss,
    // "zem_drum.dfu.crdownload" is not.
    return hasDfu && ! isPartialDownload (last);
}

bool isFirmwareDownloadUnderWay (std::string_view fileName)
{
    // Only the final extension is tested, ignoring its case: "ZEM_Drum.dfu.part" leaves
    // "ZEM_Drum.dfu", which matches exactly.
    const auto dot = fileName.rfind ('.');

    if (dot == std::string_view::npos || ! isDownloadUnderWay (lowered (fileName.substr (dot + 1))))
        return false;

    const auto name = fileName.substr (0, dot);
    return name == "ZEM_Drum.dfu" || isFirmwareNearMiss (name);
}

std::string findFirmwareNearMiss (const std::vector<std::string>& fileNames)
{
    std::string found;

    // comesFirst orders all distinct names, so the same set of names gives the same result in any
    // order.
    for (auto& name : fileNames)
        if (isFirmwareNearMiss (name) && comesFirst (name, found))
            found = name;

    return found;
}

FirmwareNeighbours findFirmwareNeighbours (const std::vector<FileBeside>& files)
{
    FirmwareNeighbours found;
    std::vector<std::string> fileNames;
    const FileBeside* image = nullptr;

    for (auto& file : files)
    {
        // Safari's download under way is a folder.
        if (isFirmwareDownloadUnderWay (file.name) && comesFirst (file.name, found.downloading))
            found.downloading = file.name;

        // Folders are tested as downloads under way above, but are never a near miss or the image.
        if (file.isFolder)
            continue;

        fileNames.push_back (file.name);

        if (file.name == "ZEM_Drum.dfu")
            image = &file;
    }

    found.nearMiss = findFirmwareNearMiss (fileNames);

    // A newer copy is looked for only when ZEM_Drum.dfu itself is there as a file.
    if (image != nullptr)
    {
        const FileBeside* newest = nullptr;

        // It must be strictly newer than the image. Among copies with the same time, comesFirst
        // picks the name.
        for (auto& file : files)
            if (! file.isFolder && file.modified > image->modified && isFirmwareNearMiss (file.name)
                 && (newest == nullptr || file.modified > newest->modified
                      || (file.modified == newest->modified && comesFirst (file.name, newest->name))))
                newest = &file;

        if (newest != nullptr)
            found.newerCopy = newest->name;
    }

    return found;
}
}
