#include "OutputScanner.h"

#include <string_view>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    constexpr std::string_view downloadLabel { "Download" };

    /** The last "N%" of the line with one to three digits and N at most 100, or -1. */
    int lastPercentIn (std::string_view text)
    {
        int found = -1, digits = 0, digitCount = 0;

        for (const auto c : text)
        {
            if (c >= '0' && c <= '9')
            {
                digits = digits * 10 + (c - '0');

                if (digits > 1000)
                    digits = 1000;

                ++digitCount;
                continue;
            }

            if (c == '%' && digitCount > 0 && digitCount <= 3 && digits <= 100)
                found = digits;

            digits = digitCount = 0;
        }

        return found;
    }
}

void OutputScanner::scan (const char* data, size_t size)
{
    // The redraw being written: its percentage is there before the next one ends it.
    lines.readWithUnfinished (data, size, [this] (const OutputLine& line) { takeLine (line); });
}

void OutputScanner::takeLine (const OutputLine& line)
{
    // Only the bar's own line, from its start (of an overlong line, its first piece).
    if (! line.atLineStart || line.text.substr (0, downloadLabel.size()) != downloadLabel)
        return;

    const auto percent = lastPercentIn (line.text);

    if (percent >= 0)
        downloadPercent = percent;
}
}
