// The command line the Windows runner hands to CreateProcessW: each argument must come back
// from the C runtime's parser (and CommandLineToArgvW) as the one item it was. The Wine tests
// send the hard cases through a real parser too.

#include "tool/WindowsCommandLine.h"

#include <gtest/gtest.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
TEST (WindowsCommandLine, EachArgumentQuotedAsTheParserReadsItBack)
{
    struct Case { const char* argument; const char* quoted; };

    const Case cases[] = {
        { "-d",                                     "-d" },
        { "7f31:0049,7f31:0049",                    "7f31:0049,7f31:0049" },
        { "",                                       "\"\"" },
        { "C:\\Program Files\\ZEM\\dfu-util",       "\"C:\\Program Files\\ZEM\\dfu-util\"" },
        { "C:\\Bob's tools\\ZEM_Drum.dfu",          "\"C:\\Bob's tools\\ZEM_Drum.dfu\"" },
        { "C:\\O'Brien\\ZEM_Drum.dfu",              "C:\\O'Brien\\ZEM_Drum.dfu" },      // an apostrophe is no quote
        { "\\\\server\\share\\dfu-util",            "\\\\server\\share\\dfu-util" },    // backslashes alone stay
        { "a\tb",                                   "\"a\tb\"" },
        { "two\nlines",                             "\"two\nlines\"" },
        { "say \"hi\"",                             "\"say \\\"hi\\\"\"" },
        { "\"",                                     "\"\\\"\"" },
        { "a\\\"b",                                 "\"a\\\\\\\"b\"" },                 // 1 backslash + quote: 2 + 1 + quote
        { "a\\\\\"b",                               "\"a\\\\\\\\\\\"b\"" },             // 2 backslashes + quote: 4 + 1 + quote
        { "a\\\\b c",                               "\"a\\\\b c\"" },                   // not before a quote: as they are
        { "C:\\My Folder\\",                        "\"C:\\My Folder\\\\\"" },          // trailing: doubled before the closing quote
        { "C:\\Two Trailing\\\\",                   "\"C:\\Two Trailing\\\\\\\\\"" },
        { "C:\\Folder\\",                           "C:\\Folder\\" },                   // unquoted: a trailing backslash is literal
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.argument);
        EXPECT_EQ (quoteWindowsArgument (c.argument), juce::String (c.quoted));
    }
}

TEST (WindowsCommandLine, ArgumentsJoinedBySpaces)
{
    const juce::StringArray arguments { "C:\\Bob's tools\\ZEM Drum\\dfu-util", "-d", "7f31:0049,7f31:0049",
                                        "-D", "C:\\Bob's tools\\ZEM Drum\\ZEM_Drum.dfu", "", "-v" };

    EXPECT_EQ (createWindowsCommandLine (arguments),
               juce::String ("\"C:\\Bob's tools\\ZEM Drum\\dfu-util\" -d 7f31:0049,7f31:0049 "
                             "-D \"C:\\Bob's tools\\ZEM Drum\\ZEM_Drum.dfu\" \"\" -v"));
}
}
