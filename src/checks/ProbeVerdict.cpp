/*
 * Turns a probe's output into a verdict. read() feeds OutputLines, which hands takeLine every
 * finished line and then the unfinished one. takeLine only ever sets its three flags and never
 * clears them. verdict() ranks them: the ID line first, then several devices, then cannot open.
 */
#include "ProbeVerdict.h"

#include "checks/DfuUtilTexts.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
void ProbeOutputReader::read (const char* data, size_t size)
{
    // Each text counts as soon as it is there: what follows on its line cannot undo it.
    lines.readWithUnfinished (data, size, [this] (const OutputLine& line) { takeLine (line); });
}

void ProbeOutputReader::takeLine (const OutputLine& line)
{
    // Only a line's first piece is checked for the ID line, since a later piece of an overlong
    // line starts inside the line.
    if (line.atLineStart)
        for (auto& idLine : DfuUtilTexts::idLines)
            if (line.text.substr (0, idLine.size()) == idLine)
                idLineSeen = true;

    if (line.text.find (DfuUtilTexts::cannotOpenDevice) != std::string_view::npos)
        cannotOpenSeen = true;

    if (line.text.find (DfuUtilTexts::severalDevices) != std::string_view::npos)
        severalSeen = true;
}

ProbeVerdict ProbeOutputReader::verdict() const noexcept
{
    if (idLineSeen)
        return ProbeVerdict::device;

    if (severalSeen)
        return ProbeVerdict::severalDrums;

    if (cannotOpenSeen)
        return ProbeVerdict::cannotOpen;

    return ProbeVerdict::nothing;
}

ProbeVerdict judgeProbe (std::string_view output)
{
    ProbeOutputReader reader;
    reader.read (output.data(), output.size());
    return reader.verdict();
}
}
