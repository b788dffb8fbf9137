// The flashing run's verdict on whatever the tool might print and however it ends. It must not
// crash, it must come out the same however the output is split into reads, and some things it
// must never do whatever the output says: call a run ended by a signal, or by an exit code that
// no good run has, a success; call a run whose output shows a refused write, or never says
// "Download done.", a success; give a success a cause; call a run that said there was more than
// one device, and not "Download done.", anything but a failure for that cause.
//
// The input: one byte for how the run ended (bits 0 to 2 pick the exit code from the table below,
// bit 3 a signal), one byte that seeds the sizes of the reads, then the joined output as the
// program reads it. The seeds are real dfu-util outputs with the exit code they came with.

#include "checks/FlashVerdict.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    // The exit codes that matter to the verdict, and two that no good run has.
    const uint32_t exitCodes[] = { 0, 74, 251, 0xFFFFFFFBu, 1, 64, 66, 137 };

    bool mayEverSucceed (uint32_t exitCode)
    {
        return exitCode == 0 || exitCode == 74 || exitCode == 251 || exitCode == 0xFFFFFFFBu;
    }

    FlashVerdict judgeInPieces (std::string_view output, uint32_t exitCode, bool signal, uint8_t seed)
    {
        FlashOutputReader reader;
        uint32_t state = seed * 2654435761u + 1;

        for (size_t at = 0; at < output.size();)
        {
            state = state * 1103515245u + 12345u;
            auto size = std::min<size_t> ((state >> 16) % 40, output.size() - at);
            reader.read (output.data() + at, size);
            at += size == 0 ? 0 : size;

            if (size == 0)
            {
                reader.read (output.data() + at, 1);
                ++at;
            }
        }

        return reader.judge (exitCode, signal);
    }

    void require (bool condition, const char* what)
    {
        if (! condition)
        {
            fprintf (stderr, "FlashVerdictFuzz: %s\n", what);
            abort();
        }
    }
}
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace ZQ::Hardware::ZEMDrumFirmwareUpdater;

    if (size < 2)
        return 0;

    const auto exitCode = exitCodes[data[0] & 7];
    const bool signal = (data[0] & 8) != 0;
    const std::string_view output (reinterpret_cast<const char*> (data + 2), size - 2);

    const auto whole = judgeFlashingRun (exitCode, signal, output);

    require (judgeInPieces (output, exitCode, signal, data[1]) == whole,
             "the verdict depends on how the output was split into reads");
    require (! (signal && whole.succeeded), "a run ended by a signal counts as a success");
    require (! (whole.succeeded && ! mayEverSucceed (exitCode)), "an exit code no good run has counts as a success");
    require (! (whole.succeeded && output.find ("Error during download") != std::string_view::npos),
             "a run that printed \"Error during download\" counts as a success");
    require (! (whole.succeeded && output.find ("Download done.") == std::string_view::npos),
             "a run that never printed \"Download done.\" counts as a success");
    require (! (whole.succeeded && whole.cause != FlashVerdict::Cause::unknown), "a success has a cause");

    if (output.find ("More than one DFU capable USB device found") != std::string_view::npos
         && output.find ("Download done.") == std::string_view::npos)
        require (whole == FlashVerdict { false, FlashVerdict::Cause::severalDrums },
                 "a run refused for several devices is not a failure of that cause");
    return 0;
}
