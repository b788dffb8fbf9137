#include "ScratchFolder.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
ScratchFolder::ScratchFolder()
    // A name no other process picks at the same moment: the folder itself is only made on the
    // first enter(), and two programs that chose one name would remove it under each other.
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile ("zem-drum-updater-" + juce::Uuid().toString().substring (0, 12), {}, false))
{
}

ScratchFolder::~ScratchFolder()
{
    // A folder that is the working folder cannot be removed on Windows.
    if (entered)
        previousWorkingFolder.setAsCurrentWorkingDirectory();

    // A tool just ended may still hold the folder for a moment (Windows).
    for (int i = 0; i < 20 && folder.exists() && ! folder.deleteRecursively(); ++i)
        juce::Thread::sleep (50);
}

void ScratchFolder::enter()
{
    if (! entered)
        previousWorkingFolder = juce::File::getCurrentWorkingDirectory();

    // Made on first use, and again if something removed it meanwhile.
    if (folder.createDirectory() && folder.setAsCurrentWorkingDirectory())
        entered = true;
}

void ScratchFolder::clear()
{
    for (auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        entry.getFile().deleteRecursively();
}
}
