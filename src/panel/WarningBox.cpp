#include "WarningBox.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    class NativeBox : public WarningBox
    {
    public:
        NativeBox() = default;

        void show (const juce::String& title, const juce::String& message) override
        {
            // OK and Cancel, no icon, no owner; the answer does not matter.
            juce::NativeMessageBox::showOkCancelBox (juce::MessageBoxIconType::NoIcon, title, message,
                                                     nullptr, nullptr);
        }

        bool ask (const juce::String& title, const juce::String& question) override
        {
            // Yes comes first and is the default button (Return answers it).
            return juce::NativeMessageBox::showYesNoBox (juce::MessageBoxIconType::QuestionIcon, title, question,
                                                         nullptr, nullptr) == 1;
        }

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NativeBox)
    };
}

std::unique_ptr<WarningBox> WarningBox::createNativeBox()
{
    return std::make_unique<NativeBox>();
}
}
