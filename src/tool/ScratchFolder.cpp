#include "ScratchFolder.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    /** A name as make() gives it: the prefix, then letters and digits only. */
    bool isScratchFolderName (const juce::String& name)
    {
        const auto rest = name.fromFirstOccurrenceOf (ScratchFolder::namePrefix, false, false);
        return name.startsWith (ScratchFolder::namePrefix) && rest.isNotEmpty()
                && rest.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    }
}

ScratchFolder::ScratchFolder()
{
    make();

    // Where this one was made, earlier runs made theirs (a run falls back to /tmp only where
    // the next one does too). This one is held, so it stays.
    if (isOpen())
        removeLeftovers (folder.getParentDirectory());
}

juce::Array<juce::File> ScratchFolder::getParentFolders()
{
    // The user's own temporary folder (TMPDIR, GetTempPath); on POSIX /tmp if no folder can be
    // made there.
    juce::Array<juce::File> parents { juce::File::getSpecialLocation (juce::File::tempDirectory) };

   #if ! JUCE_WINDOWS
    parents.addIfNotAlreadyThere (juce::File ("/tmp"));
   #endif

    return parents;
}

int ScratchFolder::removeLeftovers (const juce::File& parent)
{
    int removed = 0;

    // Only names of ours; the platform's part checks the rest on the folder itself, opened
    // without following a link.
    for (const auto& entry : juce::RangedDirectoryIterator (parent, false, juce::String (namePrefix) + "*",
                                                            juce::File::findDirectories))
        if (isScratchFolderName (entry.getFile().getFileName()) && removeIfLeftOver (entry.getFile()))
            ++removed;

    return removed;
}

bool ScratchFolder::prepare()
{
    if (hasGone())
        make();

    return isOpen();
}

void ScratchFolder::clear()
{
    if (isOpen())
        removeContents();
}
}
