#pragma once

#include <juce_core/juce_core.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** A modal warning or question the user has to close: the native message box by default. */
    class WarningBox
    {
    public:
        virtual ~WarningBox() = default;

        /** Shows the box and returns once the user has closed it. */
        virtual void show (const juce::String& title, const juce::String& message) = 0;

        /** Asks a question with the answers Yes (the default) and No; true for Yes. Returns once
            the user has answered.
        */
        virtual bool ask (const juce::String& title, const juce::String& question) = 0;

        static std::unique_ptr<WarningBox> createNativeBox();
    };
}
