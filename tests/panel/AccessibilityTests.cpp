// What a screen reader gets from the panel: the handlers JUCE builds for its controls (roles,
// titles, values, actions), and every status line said to it through a whole update.

#include "support/PanelOnFakes.h"
#include "support/StatusLogs.h"

#include <dlfcn.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    using Role = juce::AccessibilityRole;
    using Action = juce::AccessibilityActionType;

    class Accessibility : public PanelOnFakes
    {
    protected:
        void reachBootloaderMode()
        {
            PanelOnFakes::reachBootloaderMode ({ "Midi Through Port-0", "ZEM Drum MIDI 1" }, "id-out;hang");
            tick (0);
            ASSERT_EQ (status(), bootloaderLog);
        }

        /** Every handler under the panel's, depth first: the tree a screen reader walks. */
        static void collect (juce::AccessibilityHandler& handler, std::vector<juce::AccessibilityHandler*>& all)
        {
            all.push_back (&handler);

            for (auto* child : handler.getChildren())
                collect (*child, all);
        }

        std::vector<juce::AccessibilityHandler*> tree()
        {
            std::vector<juce::AccessibilityHandler*> all;

            if (auto* root = panel->getAccessibilityHandler())
                collect (*root, all);

            return all;
        }

        static juce::String value (juce::AccessibilityHandler* handler)
        {
            auto* valueInterface = handler != nullptr ? handler->getValueInterface() : nullptr;
            return valueInterface != nullptr ? valueInterface->getCurrentValueAsString() : juce::String ("<no value>");
        }

        std::vector<std::pair<juce::String, bool>> said()
        {
            std::vector<std::pair<juce::String, bool>> lines;

            for (auto& a : *announcements)
                lines.emplace_back (a.text, a.priority == Announcer::Priority::high);

            return lines;
        }
    };
}

// JUCE builds the handlers only for a component in a window: this one needs an X display, and
// runs as PanelAccessibilityTree under Xvfb (the offscreen run skips it).
TEST_F (Accessibility, TreeOfTheWindow)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no X display: run as the ctest PanelAccessibilityTree, under Xvfb";

    // JUCE sets its X error handler for an application only; without a window manager the
    // window's first properties would end the test with X's default one.
    using ErrorHandler = int (*) (void*, void*);

    if (auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
        if (auto setHandler = reinterpret_cast<ErrorHandler (*) (ErrorHandler)> (::dlsym (x11, "XSetErrorHandler")))
            setHandler ([] (void*, void*) { return 0; });

    // As reachBootloaderMode(), with the panel in a window from the start.
    midi->names = { "Midi Through Port-0", "ZEM Drum MIDI 1" };
    setProbe ({});
    makePanel();
    panel->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    panel->setVisible (true);
    ASSERT_TRUE (waitForProbeAnswer());
    tick (0);

    // Reachable from the panel's own element, as a screen reader walks the window: the selector
    // while it may be used (JUCE leaves a disabled control out).
    auto* selector = inspector().deviceSelector().getAccessibilityHandler();
    ASSERT_NE (selector, nullptr);
    auto all = tree();
    EXPECT_NE (std::find (all.begin(), all.end(), selector), all.end());

    setProbe ("id-out;hang");
    ASSERT_TRUE (probeTick());
    tick (0, 2);
    ASSERT_EQ (status(), bootloaderLog);

    auto* update = this->update().getAccessibilityHandler();
    auto* statusText = inspector().statusLabel().getAccessibilityHandler();
    auto* bar = inspector().progressBar().getAccessibilityHandler();

    ASSERT_NE (update, nullptr);
    ASSERT_NE (statusText, nullptr);
    ASSERT_NE (bar, nullptr);

    // The selector is named by its caption, which is then no element of its own; its value is
    // the port chosen.
    EXPECT_EQ (selector->getRole(), Role::comboBox);
    EXPECT_EQ (selector->getTitle(), "SELECT DEVICE:");
    EXPECT_EQ (value (selector), "ZEM Drum MIDI 1");
    EXPECT_TRUE (selector->getActions().contains (Action::press));
    EXPECT_EQ (inspector().selectDeviceLabel().getAccessibilityHandler(), nullptr);

    // UPDATE is a plain button: its one action is the click, there is no toggle to set by hand.
    EXPECT_EQ (update->getRole(), Role::button);
    EXPECT_EQ (update->getTitle(), "UPDATE");
    EXPECT_TRUE (update->getActions().contains (Action::press));
    EXPECT_FALSE (update->getActions().contains (Action::toggle));
    EXPECT_EQ (update->getValueInterface(), nullptr);
    EXPECT_FALSE (update->getCurrentState().isCheckable());

    // The status exposes its whole text.
    EXPECT_EQ (statusText->getRole(), Role::label);
    EXPECT_EQ (value (statusText), bootloaderLog);
    EXPECT_EQ (statusText->getTitle(), bootloaderLog);

    EXPECT_EQ (bar->getRole(), Role::progressBar);
    EXPECT_TRUE (bar->getTitle().isNotEmpty());
    EXPECT_TRUE (bar->getValueInterface()->isReadOnly());
    EXPECT_EQ (bar->getValueInterface()->getRange().getMaximumValue(), 100.0);

    all = tree();

    for (auto* handler : { update, statusText })
        EXPECT_NE (std::find (all.begin(), all.end(), handler), all.end()) << handler->getTitle();

    // Its press action is the click: the write starts, the bar shows and follows the tool.
    setFlash ("out:Download\\t[=====    ]  20%;hang");
    ASSERT_TRUE (update->getActions().invoke (Action::press));
    runLoop (30);
    ASSERT_TRUE (inspector().flashingRunStarted());
    ASSERT_TRUE (waitUntil ([this] { tick (0); return inspector().progressBar().getPercent() == 20; }, 5000));
    EXPECT_EQ (value (bar), "20");
    EXPECT_FALSE (update->getCurrentState().isCheckable());
    EXPECT_EQ (value (statusText), progressLog);
    all = tree();
    EXPECT_NE (std::find (all.begin(), all.end(), bar), all.end());
}

TEST_F (Accessibility, EveryStatusLineIsSaidAndTheOutcomeAtHighPriority)
{
    struct Case { const char* flash; bool succeeds; juce::String outcome; };

    const Case cases[] = {
        { "out:Download\\t[=====    ]  20%;sleep:200;written;exit:0", true,
          "Firmware update complete.\nPlease close the app and restart your ZEM Drum." },
        { "exit:74", false, "Firmware update failed.\nRestart the program." },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.flash);
        panel = nullptr;
        announcements->clear();
        reachBootloaderMode();

        setFlash (c.flash);
        clickUpdate();
        ASSERT_TRUE (waitForOutcome (30000));
        waitForResult (c.succeeds);

        // One announcement per change of the text: its new lines, in the order shown.
        const std::vector<std::pair<juce::String, bool>> expected {
            { "Waiting for connection...", false },
            { "MIDI connection established.\nEntering Bootloader Mode...", false },
            { "Device is now in Bootloader Mode.\nClick the UPDATE Button to update the Firmware.", false },
            { "Firmware update in progress...", false },
            { c.outcome, true },
        };

        EXPECT_EQ (said(), expected);
    }
}
}
