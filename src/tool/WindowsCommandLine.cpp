#include "WindowsCommandLine.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
juce::String quoteWindowsArgument (const juce::String& argument)
{
    if (argument.isNotEmpty() && ! argument.containsAnyOf (" \t\n\v\""))
        return argument;

    juce::String quoted ("\"");
    int backslashes = 0;

    for (auto character : argument)
    {
        if (character == '\\')
        {
            ++backslashes;
            continue;
        }

        // Backslashes count only before a quote: there each stands for itself once doubled, and
        // one more makes the quote a literal one.
        if (character == '"')
            quoted << juce::String::repeatedString ("\\", backslashes * 2 + 1);
        else
            quoted << juce::String::repeatedString ("\\", backslashes);

        quoted << juce::String::charToString (character);
        backslashes = 0;
    }

    // Before the closing quote too.
    return quoted + juce::String::repeatedString ("\\", backslashes * 2) + "\"";
}

juce::String createWindowsCommandLine (const juce::StringArray& arguments)
{
    juce::StringArray quoted;

    for (auto& argument : arguments)
        quoted.add (quoteWindowsArgument (argument));

    return quoted.joinIntoString (" ");
}
}
