/*
 * Under Wine, a 40 ms timer pushes out the window's pending repaints; the Wine check runs once per
 * program.
 */
#include "WineRepaintFlush.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
WineRepaintFlush::WineRepaintFlush (juce::Component& windowToFlush)
    : window (windowToFlush)
{
    // Outside Wine the timer never starts, so nothing is flushed.
    if (isRunningUnderWine())
        startTimer (40);
}

WineRepaintFlush::~WineRepaintFlush()
{
    stopTimer();
}

bool WineRepaintFlush::isRunningUnderWine()
{
    // Wine's ntdll exports wine_get_version; Windows' own doesn't.
    static const bool underWine = []
    {
        juce::DynamicLibrary ntdll;
        return ntdll.open ("ntdll.dll") && ntdll.getFunction ("wine_get_version") != nullptr;
    }();

    return underWine;
}

void WineRepaintFlush::timerCallback()
{
    // A window not yet on the desktop has no peer, so that tick does nothing.
    if (auto* peer = window.getPeer())
        peer->performAnyPendingRepaintsNow();
}
}
