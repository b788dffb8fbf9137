#pragma once

#include <juce_core/juce_core.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** A modal warning the user has to close: the native message box by default. */
    class WarningBox
    {
    public:
        virtual ~WarningBox() = default;

        /** Shows the box and returns once the user has closed it. */
        virtual void show (const juce::String& title, const juce::String& message) = 0;

        static std::unique_ptr<WarningBox> createNativeBox();
    };
}
