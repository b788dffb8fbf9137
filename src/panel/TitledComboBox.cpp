/*
 * The combo box is exposed with the combo box role. Its value is the box's current text and is
 * read-only, and both its press and show-menu actions open the popup. Its state is expandable, and
 * expanded only while the popup is open. Its help text is the tooltip.
 */
#include "TitledComboBox.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    class ChosenItem : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit ChosenItem (juce::ComboBox& boxToRead) : box (boxToRead) {}

        bool isReadOnly() const override                        { return true; }
        juce::String getCurrentValueAsString() const override   { return box.getText(); }
        // The value cannot be set this way, which matches isReadOnly().
        void setValueAsString (const juce::String&) override    {}

    private:
        juce::ComboBox& box;
    };

    class TitledHandler : public juce::AccessibilityHandler
    {
    public:
        explicit TitledHandler (juce::ComboBox& boxToWrap)
            : juce::AccessibilityHandler (boxToWrap, juce::AccessibilityRole::comboBox,
                                          juce::AccessibilityActions()
                                              .addAction (juce::AccessibilityActionType::press, [&boxToWrap] { boxToWrap.showPopup(); })
                                              .addAction (juce::AccessibilityActionType::showMenu, [&boxToWrap] { boxToWrap.showPopup(); }),
                                          Interfaces { std::make_unique<ChosenItem> (boxToWrap) }),
              box (boxToWrap)
        {
        }

        juce::AccessibleState getCurrentState() const override
        {
            // The state is rebuilt on each query, so it follows the popup as it opens and closes.
            const auto state = juce::AccessibilityHandler::getCurrentState().withExpandable();
            return box.isPopupActive() ? state.withExpanded() : state.withCollapsed();
        }

        juce::String getHelp() const override   { return box.getTooltip(); }

    private:
        juce::ComboBox& box;
    };
}

std::unique_ptr<juce::AccessibilityHandler> TitledComboBox::createAccessibilityHandler()
{
    return std::make_unique<TitledHandler> (*this);
}
}
