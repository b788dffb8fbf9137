#include "FlashVerdict.h"

#include "checks/DfuUtilTexts.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    // dfu-util's DFU states by number.
    constexpr unsigned dfuIdle = 2, dfuManifestWaitReset = 8, dfuError = 10;

    // What dfu-util prints when the device did not take the image (0.9 to 0.11).
    constexpr std::string_view failureTexts[] = { "Error during download", " failed!", "unable to read DFU status" };

    // The lines that tell why, as dfu-util 0.11 printed them against the emulated device and
    // against the device on a real kernel: pulled out while a block was written or while it
    // answered the status request after it, a block or that request stalled, a block answered
    // with an error status ("DFU state(10) = dfuERROR, status(3) = ..." follows). A state line
    // after the last block with an error status says the device refused the image too (below).
    struct CauseText { std::string_view text; FlashVerdict::Cause cause; };

    constexpr CauseText causeTexts[] = {
        { "Error during download (LIBUSB_ERROR_NO_DEVICE)",            FlashVerdict::Cause::disconnected },
        { "Error during download get_status (LIBUSB_ERROR_NO_DEVICE)", FlashVerdict::Cause::disconnected },
        { "Error during download get_status (LIBUSB_ERROR_IO)",        FlashVerdict::Cause::disconnected },
        { "Error during download (LIBUSB_ERROR_PIPE)",                 FlashVerdict::Cause::refused },
        { "Error during download get_status (LIBUSB_ERROR_PIPE)",      FlashVerdict::Cause::refused },
        { " failed!",                                                  FlashVerdict::Cause::refused },
    };

    bool contains (std::string_view text, std::string_view part)
    {
        return text.find (part) != std::string_view::npos;
    }

    /** The number in "(N)" right after the given text, or -1. */
    long numberAfter (std::string_view line, std::string_view label)
    {
        const auto at = line.find (label);

        if (at == std::string_view::npos)
            return -1;

        long value = 0;
        size_t digits = 0;

        for (auto i = at + label.size(); i < line.size() && digits < 6; ++i, ++digits)
        {
            const auto c = line[i];

            if (c == ')')
                return digits > 0 ? value : -1;

            if (c < '0' || c > '9')
                return -1;

            value = value * 10 + (c - '0');
        }

        return -1;
    }
}

void FlashOutputReader::read (const char* data, size_t size)
{
    // Every text looked for is shorter than the overlap of a long line's pieces.
    lines.read (data, size, [this] (const OutputLine& line) { takeLine (line.text); });
}

void FlashOutputReader::takeLine (std::string_view text)
{
    if (text.empty())
        return;

    for (auto& failure : failureTexts)
        if (contains (text, failure))
            failureSeen = true;

    for (auto& known : causeTexts)
        if (cause == FlashVerdict::Cause::unknown && contains (text, known.text))
            cause = known.cause;

    // 0.11 writes "DFU state(7) = ...", 0.9 "state(7) = ...".
    if (contains (text, "state(") && contains (text, "status("))
        takeStateLine (text);

    if (contains (text, DfuUtilTexts::severalDevices))
        severalSeen = true;

    if (contains (text, "Download done."))
        downloadDone = true;

    // "Run-Time mode" after the download, "runtime mode" for a device that asks for the reset.
    if (manifested && contains (text, "Resetting USB to switch back to"))
        resetStep = true;

    if (resetStep && (contains (text, "Done!") || contains (text, "error resetting after download")))
        resetEnded = true;
}

void FlashOutputReader::takeStateLine (std::string_view text)
{
    // Only the states after the last block count: before it, " failed!" has said it all.
    if (! downloadDone)
        return;

    const auto state = numberAfter (text, "state("), status = numberAfter (text, "status(");

    if (state < 0 || status < 0)
        return;

    if (status != 0 || state == (long) dfuError)
    {
        failureSeen = true;

        if (cause == FlashVerdict::Cause::unknown)
            cause = FlashVerdict::Cause::refused;
    }
    else if (state == (long) dfuIdle || state == (long) dfuManifestWaitReset)
    {
        manifested = true;
    }
}

FlashVerdict FlashOutputReader::judge (uint32_t exitCode, bool endedBySignal) const
{
    auto afterAll = *this;
    afterAll.takeLine (lines.unfinished().text);

    // Nothing was written: dfu-util stops before it opens any device, whatever ended it then.
    if (afterAll.severalSeen && ! afterAll.downloadDone)
        return { false, FlashVerdict::Cause::severalDrums };

    if (endedBySignal)
        return { false, FlashVerdict::Cause::unknown };

    if (afterAll.failureSeen)
        return { false, afterAll.cause };

    // A good exit is no evidence by itself: a run that ended early, a wrapper that swallowed an
    // error, other arguments. Every good write of 0.9 to 0.11 says "Download done." first.
    if (! afterAll.downloadDone)
        return { false, exitCode == 0 ? FlashVerdict::Cause::notWritten : afterAll.cause };

    if (exitCode == 0)
        return { true, FlashVerdict::Cause::unknown };

    // 0.11 returns -5 from main when the device has gone at the final reset, and 74 when the
    // reset inside the download step or the final one could not be answered.
    if (afterAll.resetStep)
    {
        if (exitCode == 251 || exitCode == 0xfffffffbu)
            return { true, FlashVerdict::Cause::unknown };

        if (exitCode == 74 && afterAll.resetEnded)
            return { true, FlashVerdict::Cause::unknown };
    }

    return { false, afterAll.cause };
}

FlashVerdict judgeFlashingRun (uint32_t exitCode, bool endedBySignal, std::string_view output)
{
    FlashOutputReader reader;
    reader.read (output.data(), output.size());
    return reader.judge (exitCode, endedBySignal);
}
}
