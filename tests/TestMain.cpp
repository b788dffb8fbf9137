#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // The mark of a running write (tool/WriteLock.h) is the machine's, in /run/lock, /var/tmp
    // or /tmp: test programs that write side by side each need a mount namespace with those of
    // their own.

    int result = 0;

    {
        // The message thread is this one, as in the program.
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    return result;
}
