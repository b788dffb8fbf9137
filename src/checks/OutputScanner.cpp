#include "OutputScanner.h"

#include <algorithm>
#include <string_view>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    const std::string downloadLabel { "Download" };
}

OutputScanner::OutputScanner (const std::vector<std::string>& markers, bool followDownloadProgress)
    : markerTexts (markers),
      markersSeen (new std::atomic<bool>[std::max ((size_t) 1, markers.size())]),
      followProgress (followDownloadProgress)
{
    for (size_t i = 0; i < markerTexts.size(); ++i)
    {
        markersSeen[i] = false;
        longestMarker = std::max (longestMarker, markerTexts[i].size());
    }
}

bool OutputScanner::hasSeenMarker (int index) const noexcept
{
    return index >= 0 && (size_t) index < markerTexts.size() && markersSeen[(size_t) index];
}

void OutputScanner::scan (const char* data, int size)
{
    if (size <= 0)
        return;

    if (longestMarker > 0)
        scanForMarkers (data, size);

    if (followProgress)
        scanForPercent (data, size);
}

void OutputScanner::scanForMarkers (const char* data, int size)
{
    // The piece is searched where it lies; only the joint with the previous piece (its last
    // bytes and this one's first, each shorter than the longest marker) is copied.
    const auto keep = longestMarker - 1;
    const auto headSize = std::min ((size_t) size, keep);
    auto joint = tail + std::string (data, headSize);
    const std::string_view piece (data, (size_t) size);

    for (size_t i = 0; i < markerTexts.size(); ++i)
        if (! markersSeen[i] && (joint.find (markerTexts[i]) != std::string::npos
                                  || piece.find (markerTexts[i]) != std::string_view::npos))
            markersSeen[i] = true;

    if ((size_t) size >= keep)
    {
        tail.assign (data + (size_t) size - keep, keep);
    }
    else
    {
        tail.append (data, (size_t) size);

        if (tail.size() > keep)
            tail.erase (0, tail.size() - keep);
    }
}

void OutputScanner::scanForPercent (const char* data, int size)
{
    for (int i = 0; i < size; ++i)
    {
        const auto c = data[i];

        if (c == '\r' || c == '\n')
        {
            lineStart.clear();
            digits = digitCount = 0;
            continue;
        }

        if (lineStart.size() < downloadLabel.size())
            lineStart += c;

        if (c >= '0' && c <= '9')
        {
            digits = std::min (1000, digits * 10 + (c - '0'));
            ++digitCount;
        }
        else
        {
            if (c == '%' && digitCount > 0 && digitCount <= 3 && digits <= 100 && lineStart == downloadLabel)
                downloadPercent = digits;

            digits = digitCount = 0;
        }
    }
}
}
