#pragma once

#include <juce_core/juce_core.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** One argument as it goes into a Windows command line, so that CommandLineToArgvW and the
        C runtimes' parsers give it back unchanged: quoted when it is empty or holds a space,
        tab, newline, vertical tab or quote; inside the quotes a quote is escaped with a
        backslash, and the backslashes before a quote or before the closing quote are doubled.
        Backslashes anywhere else are left as they are (a path stays a path).
    */
    juce::String quoteWindowsArgument (const juce::String& argument);

    /** The arguments, each quoted as above, joined by spaces: the command line CreateProcessW
        takes. The first is the program's path, which Windows reads by simpler rules (quotes
        only, no escapes); a path holds no quote and ends in no backslash, so both read it the
        same.
    */
    juce::String createWindowsCommandLine (const juce::StringArray& arguments);
}
