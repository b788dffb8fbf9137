#include "WarningBox.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_WINDOWS
 #include <windows.h>
 #include <commctrl.h>
#endif

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
   #if JUCE_WINDOWS
    /** Windows' task dialog with buttons of our own, or nothing where comctl32 6 is missing. */
    bool taskDialog (const juce::String& title, const juce::String& question,
                     const juce::String& safeAnswer, const juce::String& riskyAnswer, bool& risky)
    {
        using TaskDialogIndirectFunction = HRESULT (WINAPI*) (const TASKDIALOGCONFIG*, int*, int*, BOOL*);

        // Version 6 of comctl32, which the program's manifest asks for, has it; older ones not.
        static const auto taskDialogIndirect = []
        {
            auto* module = ::LoadLibraryW (L"comctl32.dll");
            return module != nullptr ? (TaskDialogIndirectFunction) (void*) ::GetProcAddress (module, "TaskDialogIndirect")
                                     : nullptr;
        }();

        if (taskDialogIndirect == nullptr)
            return false;

        // Escape, Alt+F4 and the close box give IDCANCEL, which is the safe button's own id (Wine
        // maps Escape to a button of that id only) and no risky answer.
        constexpr int safeId = IDCANCEL, riskyId = 101;
        const TASKDIALOG_BUTTON buttons[] = { { safeId,  safeAnswer.toWideCharPointer() },
                                              { riskyId, riskyAnswer.toWideCharPointer() } };

        TASKDIALOGCONFIG config {};
        config.cbSize = sizeof (config);
        config.hwndParent = ::GetActiveWindow();
        config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
        config.pszWindowTitle = title.toWideCharPointer();
        config.pszMainIcon = TD_WARNING_ICON;
        config.pszContent = question.toWideCharPointer();
        config.cButtons = (UINT) juce::numElementsInArray (buttons);
        config.pButtons = buttons;
        config.nDefaultButton = safeId;

        int pressed = 0;

        if (FAILED (taskDialogIndirect (&config, &pressed, nullptr, nullptr)))
            return false;

        risky = pressed == riskyId;
        return true;
    }

    bool confirmOnWindows (const juce::String& title, const juce::String& question,
                           const juce::String& safeAnswer, const juce::String& riskyAnswer)
    {
        bool risky = false;

        if (taskDialog (title, question, safeAnswer, riskyAnswer, risky))
            return risky;

        // The plain message box cannot name its buttons: OK for the risk, Cancel (the default,
        // and what Escape and the close box give) for the safe answer.
        const auto text = question + "\n\nOK: " + riskyAnswer + ".\nCancel: " + safeAnswer + ".";
        return ::MessageBoxW (::GetActiveWindow(), text.toWideCharPointer(), title.toWideCharPointer(),
                              MB_OKCANCEL | MB_DEFBUTTON2 | MB_ICONWARNING | MB_TASKMODAL) == IDOK;
    }
   #else
    /** JUCE's own alert window, which is what the native box is on Linux, with buttons that
        map every dismissal to the safe answer: the window's close and Escape end its modal
        loop with 0, which is the safe button's result, and so do Return and Escape as that
        button's shortcuts. The risky button takes no keyboard focus, so no key reaches it.
    */
    bool confirmInAlertWindow (const juce::String& title, const juce::String& question,
                               const juce::String& safeAnswer, const juce::String& riskyAnswer)
    {
        constexpr int safeResult = 0, riskyResult = 1;

        juce::AlertWindow box (title, question, juce::MessageBoxIconType::WarningIcon);
        box.addButton (safeAnswer, safeResult, juce::KeyPress (juce::KeyPress::returnKey),
                       juce::KeyPress (juce::KeyPress::escapeKey));
        box.addButton (riskyAnswer, riskyResult);

        for (auto* child : box.getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child))
                if (button->getButtonText() == riskyAnswer)
                    button->setWantsKeyboardFocus (false);

        return box.runModalLoop() == riskyResult;
    }
   #endif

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

        bool confirmRisk (const juce::String& title, const juce::String& question,
                          const juce::String& safeAnswer, const juce::String& riskyAnswer) override
        {
           #if JUCE_WINDOWS
            return confirmOnWindows (title, question, safeAnswer, riskyAnswer);
           #else
            return confirmInAlertWindow (title, question, safeAnswer, riskyAnswer);
           #endif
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
