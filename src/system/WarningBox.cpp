#include "WarningBox.h"

#include "system/FocusRing.h"

#if JUCE_WINDOWS
 #include <windows.h>
 #include <commctrl.h>
#endif

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
   #if JUCE_WINDOWS
    // Escape, Alt+F4 and the close box give IDCANCEL, which is the safe button's own id (Wine
    // maps Escape to a button of that id only) and no risky answer.
    constexpr int safeId = IDCANCEL, riskyId = 101;

    HRESULT CALLBACK noteTaskDialog (HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR shown)
    {
        if (notification == TDN_CREATED)
            *reinterpret_cast<HWND*> (shown) = dialog;
        else if (notification == TDN_DESTROYED)
            *reinterpret_cast<HWND*> (shown) = nullptr;

        return S_OK;
    }

    /** Windows' task dialog with buttons of our own, or nothing where comctl32 6 is missing.
        The dialog's window is kept in `shown` while it is up. Windows itself gives the keys
        their meaning: Tab and the arrows move the focus, Space and Return press the focused
        button, and the safe one has the focus first. */
    bool taskDialog (const juce::String& title, const juce::String& question,
                     const juce::String& safeAnswer, const juce::String& riskyAnswer, bool& risky, HWND& shown)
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
        config.pfCallback = noteTaskDialog;
        config.lpCallbackData = reinterpret_cast<LONG_PTR> (&shown);

        int pressed = 0;
        const auto result = taskDialogIndirect (&config, &pressed, nullptr, nullptr);
        shown = nullptr;

        if (FAILED (result))
            return false;

        risky = pressed == riskyId;
        return true;
    }

    bool confirmOnWindows (const juce::String& title, const juce::String& question,
                           const juce::String& safeAnswer, const juce::String& riskyAnswer, HWND& shown)
    {
        bool risky = false;

        if (taskDialog (title, question, safeAnswer, riskyAnswer, risky, shown))
            return risky;

        // The plain message box cannot name its buttons: OK for the risk, Cancel (the default,
        // and what Escape and the close box give) for the safe answer. It cannot be withdrawn.
        const auto text = question + "\n\nOK: " + riskyAnswer + ".\nCancel: " + safeAnswer + ".";
        return ::MessageBoxW (::GetActiveWindow(), text.toWideCharPointer(), title.toWideCharPointer(),
                              MB_OKCANCEL | MB_DEFBUTTON2 | MB_ICONWARNING | MB_TASKMODAL) == IDOK;
    }
   #else
    constexpr int safeResult = 0, riskyResult = 1;

    /** The look of the question: JUCE's own, with the ring around the focused button. */
    class QuestionLook : public juce::LookAndFeel_V4
    {
    public:
        explicit QuestionLook (juce::Colour ring) : ringColour (ring) {}

        std::unique_ptr<juce::FocusOutline> createFocusOutlineForComponent (juce::Component&) override
        {
            return createFocusRing (ringColour);
        }

    private:
        juce::Colour ringColour;
    };

    /** JUCE's alert window with the keys of Windows' task dialog: the safe button has the focus
        first; Tab, Shift+Tab and the arrow keys move the focus between the two buttons; Space
        and Return press the focused one. Every other way out gives the safe answer: Escape, the
        window's close (Alt+F4 through the window manager). No key is a shortcut of a button, so
        the risky one is chosen only with the focus on it.
    */
    class QuestionWindow : public juce::AlertWindow
    {
    public:
        QuestionWindow (const juce::String& title, const juce::String& question,
                        const juce::String& safeAnswer, const juce::String& riskyAnswer)
            : juce::AlertWindow (title, question, juce::MessageBoxIconType::WarningIcon)
        {
            addButton (safeAnswer, safeResult);
            addButton (riskyAnswer, riskyResult);

            for (auto* child : getChildren())
                if (auto* button = dynamic_cast<juce::Button*> (child))
                    (button->getButtonText() == safeAnswer ? safe : risky) = button;

            jassert (safe != nullptr && risky != nullptr);

            for (auto* button : { safe, risky })
                button->setHasFocusOutline (true);
        }

        juce::Button& safeButton() const    { return *safe; }

        bool keyPressed (const juce::KeyPress& key) override
        {
            auto* focused = focusedButton();

            if (key == juce::KeyPress::spaceKey || key == juce::KeyPress::returnKey)
            {
                if (focused != nullptr)
                    focused->triggerClick();
                else
                    exitModalState (safeResult);

                return true;
            }

            if (key == juce::KeyPress::leftKey || key == juce::KeyPress::upKey
                 || key == juce::KeyPress::rightKey || key == juce::KeyPress::downKey)
            {
                // Two buttons: any arrow goes to the other one.
                auto* other = focused == safe ? risky : safe;
                other->grabKeyboardFocus();
                return true;
            }

            if (key == juce::KeyPress::escapeKey)
            {
                exitModalState (safeResult);
                return true;
            }

            // Tab and Shift+Tab go on to JUCE's own focus order; nothing else does anything.
            return ! key.isKeyCode (juce::KeyPress::tabKey);
        }

    private:
        juce::Button* focusedButton() const
        {
            for (auto* button : { safe, risky })
                if (button->hasKeyboardFocus (false))
                    return button;

            return nullptr;
        }

        juce::Button* safe = nullptr;
        juce::Button* risky = nullptr;
    };
   #endif

    class NativeBox : public WarningBox
    {
    public:
        explicit NativeBox (juce::Colour focusRingColour)
           #if ! JUCE_WINDOWS
            : questionLook (focusRingColour)
           #endif
        {
            juce::ignoreUnused (focusRingColour);
        }

        void show (const juce::String& title, const juce::String& message) override
        {
            // OK and Cancel, no icon, no owner; the answer does not matter.
            juce::NativeMessageBox::showOkCancelBox (juce::MessageBoxIconType::NoIcon, title, message,
                                                     nullptr, nullptr);
        }

        ~NativeBox() override
        {
           #if ! JUCE_WINDOWS
            // Gone with its question up: the box goes first (it uses the look), and nobody is told.
            alive.reset();

            if (auto* box = shownQuestion.getComponent())
                delete box;
           #endif
        }

        void askToConfirmRisk (const juce::String& title, const juce::String& question,
                               const juce::String& safeAnswer, const juce::String& riskyAnswer,
                               std::function<void (bool risky)> answered) override
        {
           #if JUCE_WINDOWS
            answered (confirmOnWindows (title, question, safeAnswer, riskyAnswer, shownDialog));
           #else
            jassert (shownQuestion == nullptr);

            auto* box = new QuestionWindow (title, question, safeAnswer, riskyAnswer);
            box->setLookAndFeel (&questionLook);
            shownQuestion = box;

            // Called by JUCE's modal manager once the box is no longer modal; the box is then
            // deleted by it.
            auto whenAnswered = [stillHere = std::weak_ptr<bool> (alive), answered = std::move (answered)] (int result)
            {
                if (! stillHere.expired() && answered != nullptr)
                    answered (result == riskyResult);
            };

            box->enterModalState (true, juce::ModalCallbackFunction::create (std::move (whenAnswered)), true);
            box->safeButton().grabKeyboardFocus();
           #endif
        }

        void withdrawQuestion() override
        {
           #if JUCE_WINDOWS
            if (shownDialog != nullptr)
                ::PostMessageW (shownDialog, TDM_CLICK_BUTTON, (WPARAM) safeId, 0);
           #else
            if (shownQuestion != nullptr)
                shownQuestion->exitModalState (safeResult);
           #endif
        }

    private:
       #if JUCE_WINDOWS
        HWND shownDialog = nullptr;
       #else
        QuestionLook questionLook;
        juce::Component::SafePointer<QuestionWindow> shownQuestion;     // the question up, while it is
        std::shared_ptr<bool> alive = std::make_shared<bool> (true);
       #endif

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NativeBox)
    };
}

std::unique_ptr<WarningBox> WarningBox::createNativeBox (juce::Colour focusRingColour)
{
    return std::make_unique<NativeBox> (focusRingColour);
}
}
