#pragma once

// Plain C++ only, so that a fuzzer can build this file alone.

#include <cstddef>
#include <string>
#include <string_view>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** A piece of the tool's output between two line breaks. */
    struct OutputLine
    {
        std::string_view text;

        // False for the later pieces of a line too long to keep whole: they start inside the
        // line, with the last bytes of the piece before.
        bool atLineStart = true;
    };

    /**
        Splits a tool's joined output, as it comes in pieces of any size, into lines. A line ends
        at a line feed or a carriage return (dfu-util redraws its progress bars after a carriage
        return, and Windows ends lines with both). A line longer than longestLine bytes is handed
        on in pieces of that size, each starting with the last `overlap` bytes of the one before,
        so that memory stays small whatever the tool writes and no text shorter than the overlap
        is ever cut in two.

        The lines handed on are the same however the output was cut into pieces. One thread at a
        time.
    */
    class OutputLines
    {
    public:
        static constexpr size_t longestLine = 1024, overlap = 128;

        /** Calls take (OutputLine) for every line this piece ends, and for every full piece of a
            long line, in order.
        */
        template <typename TakeLine>
        void read (const char* data, size_t size, TakeLine&& take)
        {
            for (size_t at = 0; at < size;)
            {
                const auto c = data[at];

                if (c == '\n' || c == '\r')
                {
                    if (! line.empty())
                        take (OutputLine { line, atLineStart });

                    line.clear();
                    atLineStart = true;
                    ++at;
                    continue;
                }

                // The bytes up to the next line break, as many as the line may still take.
                auto end = at;
                const auto room = longestLine - line.size();

                while (end < size && end - at < room && data[end] != '\n' && data[end] != '\r')
                    ++end;

                line.append (data + at, end - at);
                at = end;

                if (line.size() >= longestLine)
                {
                    take (OutputLine { line, atLineStart });
                    line.erase (0, line.size() - overlap);
                    atLineStart = false;
                }
            }
        }

        /** As read(), then calls take (OutputLine) once more for the line that no line break has
            ended yet (empty if none), for readers whose texts count as soon as they are there:
            that line comes again, longer, with the next piece.
        */
        template <typename TakeLine>
        void readWithUnfinished (const char* data, size_t size, TakeLine&& take)
        {
            read (data, size, take);
            take (unfinished());
        }

        /** The line so far that no line break has ended yet (empty if none): the tool may still
            be writing it, or have ended without a last line break.
        */
        OutputLine unfinished() const noexcept   { return { line, atLineStart }; }

    private:
        std::string line;
        bool atLineStart = true;
    };
}
