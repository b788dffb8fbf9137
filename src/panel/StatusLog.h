#pragma once

#include <juce_core/juce_core.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /**
        Each status text as it is shown, appended to the file that ZEM_STATUS_LOG names (if
        set), so that what the window showed can be read afterwards, also once the program has
        ended: one line per text, the seconds since the start, then the text's lines, all
        separated by tabs. Without the variable it does nothing; nothing else is logged.

        Message thread only.
    */
    class StatusLog
    {
    public:
        StatusLog();
        ~StatusLog();

        void note (const juce::String& statusText);

        static constexpr const char* variableName = "ZEM_STATUS_LOG";

    private:
        std::unique_ptr<juce::FileOutputStream> file;
        const juce::uint32 started = juce::Time::getMillisecondCounter();

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusLog)
    };
}
