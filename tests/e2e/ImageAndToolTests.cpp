// What the user may have beside the program instead of a good image and a working tool: a
// damaged or missing ZEM_Drum.dfu, no dfu-util. Nothing damaged reaches the device, the line
// names the fault, and the update goes on once the file is good.

#include "EndToEndFixture.h"

#include <iostream>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    juce::MemoryBlock cutShort (juce::MemoryBlock image)      { image.setSize (image.getSize() - 100); return image; }
    juce::MemoryBlock oneByteChanged (juce::MemoryBlock image) { static_cast<juce::uint8*> (image.getData())[1000] ^= 0xff; return image; }

    /** The same payload with the suffix dfu-suffix makes for another product, 0483:df11. */
    juce::MemoryBlock forAnotherProduct (juce::MemoryBlock image)
    {
        juce::TemporaryFile file (".dfu");
        juce::MemoryBlock result;
        juce::ChildProcess tool;

        if (file.getFile().replaceWithData (image.getData(), image.getSize() - 16)
            && tool.start ({ ZEM_DFU_SUFFIX, "-v", "0483", "-p", "df11", "-a", file.getFile().getFullPathName() }))
        {
            tool.readAllProcessOutput();

            if (tool.getExitCode() == 0)
                file.getFile().loadFileAsData (result);
        }

        return result;
    }

    juce::MemoryBlock empty (juce::MemoryBlock)                { return {}; }

    struct DamagedImage
    {
        const char* name;
        juce::MemoryBlock (*damage) (juce::MemoryBlock);
        bool wrongDevice;       // else damaged or incomplete
    };

    void PrintTo (const DamagedImage& image, std::ostream* os)      { *os << image.name; }

    // Bounds on the waits, printed beside each check. A missing file is named by the panel's
    // start-up check (measured here: 54 to 64 ms alone; 2978 ms under the address sanitizer on a
    // loaded machine: the bound is three times 3 s); the update goes on by itself once the file
    // is there, at the next check of the once-a-second timer (measured: up to 1004 ms; the bound
    // is three times 1.1 s).
    constexpr juce::uint32 namedWithinMilliseconds = 3 * 3000;
    constexpr juce::uint32 goesOnWithinMilliseconds = 3 * 1100;
}

/** The panel looks for the tool and the image in a folder of the test's own (with a blank in
    its name, as a user's may have), where they can be taken away or damaged. */
class RealToolProgramFolder : public EndToEnd
{
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override
    {
        EndToEnd::TearDown();
        folder.deleteRecursively();
    }

    /** The build's image, beside the test binary. */
    static juce::MemoryBlock goodImage()
    {
        juce::MemoryBlock image;
        programFolder().getChildFile ("ZEM_Drum.dfu").loadFileAsData (image);
        return image;
    }

    void putTool()
    {
        programFolder().getChildFile ("dfu-util").createSymbolicLink (folder.getChildFile ("dfu-util"), true);
    }

    /** Replaces the image in one step, as a browser finishing a download does. */
    void putImage (const juce::MemoryBlock& bytes)
    {
        const auto part = folder.getChildFile ("ZEM_Drum.dfu.part");
        part.deleteFile();
        ASSERT_TRUE (bytes.isEmpty() ? part.create().wasOk() : part.replaceWithData (bytes.getData(), bytes.getSize()));
        ASSERT_TRUE (part.moveFileTo (folder.getChildFile ("ZEM_Drum.dfu")));
    }

    /** A panel started from this folder: its tool and image are the ones here. */
    void makePanelHere()
    {
        toolFolder = folder;
        makePanel();

        if (inspector().probeAnswerPending())       // none when the tool did not start
        {
            ASSERT_TRUE (waitForProbeAnswer());
        }
    }

    /** Lets the panel's own timers run until the condition holds; the time taken, or -1. */
    template <typename Condition>
    int timeUntil (Condition condition, juce::uint32 bound)
    {
        const auto start = juce::Time::getMillisecondCounter();
        return waitUntil (condition, (int) bound) ? (int) (juce::Time::getMillisecondCounter() - start) : -1;
    }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("zem program folder " + juce::Uuid().toString());
};

class DamagedImageBesideTheProgram : public RealToolProgramFolder,
                                     public ::testing::WithParamInterface<DamagedImage>
{
};

TEST_P (DamagedImageBesideTheProgram, WritesNothingAndAGoodImageIsWrittenInTheSameStart)
{
    putTool();
    putImage (GetParam().damage (goodImage()));
    const auto& line = GetParam().wrongDevice ? imageWrongDeviceText : imageDamagedText;

    midi->names = { "Midi Through Port-0", EmulatedZemDrum::portName };
    makePanelHere();

    // Three seconds of the panel's timers: the first state holds, and the line names the file.
    inspector().startTimers();
    runLoop (3000);
    EXPECT_EQ (state(), UpdateState::waitingForConnection);
    EXPECT_EQ (status(), waitingLog + line);
    EXPECT_EQ (drum.restartRequests, 0);
    EXPECT_FALSE (inspector().flashingRunStarted());
    EXPECT_FALSE (drum.sawTransfers());

    // A good image put there: the update goes on by itself, and the click writes it.
    putImage (goodImage());
    const auto requested = timeUntil ([this] { return drum.restartRequests == 1; }, goesOnWithinMilliseconds);
    std::cout << "request sent " << requested << " ms after the good image (bound " << goesOnWithinMilliseconds << " ms)\n";
    ASSERT_GE (requested, 0);

    ASSERT_TRUE (waitUntil ([this] { return status() == bootloaderLog; }, 8000)) << status();
    EXPECT_TRUE (update().isEnabled());
    clickUpdate();
    ASSERT_TRUE (waitUntil ([this] { return outcomeDecided() || state() == UpdateState::finished; }, 20000));

    EXPECT_EQ (state(), UpdateState::updateSucceeded);
    EXPECT_TRUE (drum.received() == payload());
    EXPECT_TRUE (drum.wasReset());
    EXPECT_EQ (drum.countRuns (false), 1);
    EXPECT_EQ (drum.restartRequests, 1);
    EXPECT_TRUE (warnings->isEmpty());
}

INSTANTIATE_TEST_SUITE_P (EndToEnd, DamagedImageBesideTheProgram,
                          ::testing::Values (DamagedImage { "CutShort", cutShort, false },
                                             DamagedImage { "OneByteChanged", oneByteChanged, false },
                                             DamagedImage { "Empty", empty, false },
                                             DamagedImage { "ForAnotherProduct", forAnotherProduct, true }),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST_F (RealToolProgramFolder, ClickWhoseLastCheckFailsStartsNoRunAndTheUpdateStaysWhereItWas)
{
    putTool();
    putImage (goodImage());

    midi->names = { EmulatedZemDrum::portName };
    makePanelHere();
    tick (0);
    ASSERT_EQ (drum.restartRequests, 1);
    ASSERT_TRUE (waitUntil ([this] { return drum.isInBootloader(); }, 2000));
    ASSERT_TRUE (probeTick());
    tick (0);
    ASSERT_EQ (state(), UpdateState::bootloaderReady);
    ASSERT_TRUE (update().isEnabled());

    // Damaged between the last check and the click: the click's own check finds it.
    putImage (oneByteChanged (goodImage()));
    clickUpdate();
    tick (0);

    EXPECT_EQ (state(), UpdateState::bootloaderReady);
    EXPECT_FALSE (inspector().flashingRunStarted());
    EXPECT_TRUE (status().contains (imageDamagedText)) << status();
    EXPECT_FALSE (status().contains ("Click the UPDATE")) << status();
    EXPECT_FALSE (update().isEnabled());
    EXPECT_FALSE (drum.requestLog().contains ("DNLOAD "));
    EXPECT_TRUE (drum.isInBootloader());

    // The good file back: UPDATE comes back, and the same start writes it.
    putImage (goodImage());
    ASSERT_TRUE (waitUntil ([this] { tick (1); tick (0); return update().isEnabled(); }, 3000));
    EXPECT_EQ (status(), bootloaderLog);

    flash();
    EXPECT_EQ (state(), UpdateState::updateSucceeded);
    EXPECT_TRUE (drum.received() == payload());
    EXPECT_EQ (drum.countRuns (false), 1);
    EXPECT_TRUE (warnings->isEmpty());
}

namespace
{
    struct MissingFile
    {
        const char* name;
        bool toolThere, imageThere;
    };

    void PrintTo (const MissingFile& missing, std::ostream* os)     { *os << missing.name << " missing"; }
}

class MissingBesideTheProgram : public RealToolProgramFolder,
                                public ::testing::WithParamInterface<MissingFile>
{
};

TEST_P (MissingBesideTheProgram, IsNamedAtOnceAndTheUpdateGoesOnWhenItIsThere)
{
    const auto& missing = GetParam();
    const auto& line = missing.toolThere ? imageMissingText : toolCannotStartText;

    if (missing.toolThere)
        putTool();

    if (missing.imageThere)
        putImage (goodImage());

    // From the panel's start: its start-up probe, then the timers as they run.
    midi->names = { EmulatedZemDrum::portName };
    const auto start = juce::Time::getMillisecondCounter();
    makePanelHere();
    inspector().startTimers();

    ASSERT_TRUE (waitUntil ([this, &line] { return status().contains (line); }, (int) namedWithinMilliseconds)) << status();
    const auto named = juce::Time::getMillisecondCounter() - start;
    std::cout << "named " << named << " ms after the panel was made (bound " << namedWithinMilliseconds << " ms)\n";
    EXPECT_EQ (status(), waitingLog + line);

    // While it is missing: no request, and the device stays as it was.
    runLoop (2000);
    EXPECT_EQ (status(), waitingLog + line);
    EXPECT_EQ (state(), UpdateState::waitingForConnection);
    EXPECT_EQ (drum.restartRequests, 0);

    if (! missing.toolThere)
        putTool();

    if (! missing.imageThere)
        putImage (goodImage());

    const auto requested = timeUntil ([this] { return drum.restartRequests == 1; }, goesOnWithinMilliseconds);
    std::cout << "request sent " << requested << " ms after the file came (bound " << goesOnWithinMilliseconds << " ms)\n";
    ASSERT_GE (requested, 0);
    EXPECT_TRUE (waitUntil ([this] { return status() == bootloaderLog; }, 8000)) << status();
}

INSTANTIATE_TEST_SUITE_P (EndToEnd, MissingBesideTheProgram,
                          ::testing::Values (MissingFile { "Tool", false, true },
                                             MissingFile { "Image", true, false }),
                          [] (const auto& p) { return std::string (p.param.name); });
}
