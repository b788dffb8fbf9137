/*
 * The constructor opens the file only for an absolute path in the variable; note() then writes one
 * tab-separated line for each status text.
 */
#include "StatusLog.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
StatusLog::StatusLog()
{
    const auto path = juce::SystemStats::getEnvironmentVariable (variableName, {});

    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return;

    file = std::make_unique<juce::FileOutputStream> (juce::File (path));

    if (file->failedToOpen())
        file = nullptr;
}

StatusLog::~StatusLog() = default;

void StatusLog::note (const juce::String& statusText)
{
    if (file == nullptr)
        return;

    // The counter started at construction, so 1234 ms later the line begins "1.234".
    const auto seconds = (double) (juce::Time::getMillisecondCounter() - started) / 1000.0;
    auto lines = juce::StringArray::fromLines (statusText);
    // Dropping blank lines stops the "\n\n" in a text from leaving empty fields between the tabs.
    lines.removeEmptyStrings();

    // Written through at once: the program may end (or be ended) right after.
    file->writeText (juce::String (seconds, 3) + "\t" + lines.joinIntoString ("\t") + "\n", false, false, "\n");
    file->flush();
}
}
