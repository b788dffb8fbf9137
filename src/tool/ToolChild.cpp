#include "ToolChild.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
int ToolChild::read (char* buffer, int bufferSize)
{
    for (;;)
    {
        if (ended)
        {
            // What was in the pipe when the tool's end was seen: anything later is not the tool's.
            if (leftToDrain <= 0)
                return 0;

            const auto numRead = readAvailable (buffer, juce::jmin (bufferSize, leftToDrain));

            if (numRead <= 0)
                return 0;

            leftToDrain -= numRead;
            return numRead;
        }

        // The tool's end is looked for before every wait for output, also while output keeps
        // coming: all the tool wrote is in the pipe by its end, so what is there then is the
        // rest of the run. Looking only when the pipe is quiet would let something the tool
        // left behind, writing without a pause, hold the run open for as long as it writes.
        if (hasEnded())
        {
            leftToDrain = bytesLeftInPipe();
            ended = true;
            continue;
        }

        const auto numRead = waitForOutputOrEnd (buffer, bufferSize);

        if (numRead > 0)
            return numRead;
    }
}
}
