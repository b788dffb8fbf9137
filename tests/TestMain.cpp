#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

   #if ! JUCE_WINDOWS
    // The mark of a running write (tool/WriteLock.h) in a folder of this test program's own:
    // test programs run side by side, and one's write must not hold another's panel off.
    const auto lockFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("zem-test-run-" + juce::Uuid().toString());
    // Where none can be made (a read-only temporary folder), the one inherited stays: a test
    // program started by another keeps its parent's.
    if (lockFolder.createDirectory())
        ::setenv ("XDG_RUNTIME_DIR", lockFolder.getFullPathName().toRawUTF8(), 1);
   #endif

    int result = 0;

    {
        // The message thread is this one, as in the program.
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

   #if ! JUCE_WINDOWS
    lockFolder.deleteRecursively();
   #endif

    return result;
}
