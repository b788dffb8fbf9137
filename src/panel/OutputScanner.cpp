/*
 * Reads a tool's output piece by piece, looking for a set of marker texts and, if asked, a
 * download percentage. State carries across calls to scan(), so a marker or a number split between
 * two pieces is still found.
 */
#include "OutputScanner.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    const std::string downloadLabel { "Download" };
}

// There is at least one flag even with no markers; hasSeenMarker() bounds its index by
// markerTexts, so that extra flag is never read.
OutputScanner::OutputScanner (const juce::StringArray& markers, bool followDownloadProgress)
    : markersSeen (new std::atomic<bool>[(size_t) juce::jmax (1, markers.size())]),
      followProgress (followDownloadProgress)
{
    for (int i = 0; i < markers.size(); ++i)
    {
        markerTexts.push_back (markers[i].toStdString());
        markersSeen[(size_t) i] = false;
        longestMarker = juce::jmax (longestMarker, markerTexts.back().size());
    }
}

bool OutputScanner::hasSeenMarker (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, (int) markerTexts.size()) && markersSeen[(size_t) index];
}

void OutputScanner::scan (const char* data, int size)
{
    if (size <= 0)
        return;

    // With no markers, or only empty ones, longestMarker stays 0, and skipping here keeps
    // longestMarker - 1 from wrapping around.
    if (longestMarker > 0)
        scanForMarkers (data, size);

    if (followProgress)
        scanForPercent (data, size);
}

void OutputScanner::scanForMarkers (const char* data, int size)
{
    // Only the last bytes of the previous piece are kept in front, so a flood costs no copy of it.
    const auto headSize = juce::jmin ((size_t) size, longestMarker - 1);
    // The previous tail and the start of this piece are joined, so a marker crossing the seam is
    // found. With a longest marker of 4, tail "xab" and head "cdy" give "xabcdy", which holds
    // "abcd".
    auto joint = tail + std::string (data, headSize);
    const std::string_view piece (data, (size_t) size);

    for (size_t i = 0; i < markerTexts.size(); ++i)
        if (! markersSeen[i] && (joint.find (markerTexts[i]) != std::string::npos
                                  || piece.find (markerTexts[i]) != std::string_view::npos))
            markersSeen[i] = true;

    tail.append (data, (size_t) size);

    if (tail.size() > longestMarker - 1)
        tail.erase (0, tail.size() - (longestMarker - 1));
}

// CR and LF both start a new line, so a progress line that is rewritten with carriage returns is
// read afresh each time.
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
            // The cap keeps a long run of digits from overflowing; anything above 100 is rejected
            // anyway.
            digits = juce::jmin (1000, digits * 10 + (c - '0'));
            ++digitCount;
        }
        else
        {
            // In "Download ... 42%" the value 42 is taken, but "1234%" has four digits and is
            // ignored.
            if (c == '%' && digitCount > 0 && digitCount <= 3 && digits <= 100 && lineStart == downloadLabel)
                downloadPercent = digits;

            digits = digitCount = 0;
        }
    }
}
}
