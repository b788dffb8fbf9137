#pragma once

#include "panel/MainComponent.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** Lets the tests look inside the panel (it is the panel's friend). */
    struct MainComponentInspector
    {
        MainComponent& panel;

        juce::ComboBox& deviceSelector()     { return panel.deviceSelector; }
        juce::Label& selectDeviceLabel()     { return panel.selectDeviceLabel; }
        juce::Label& instructionsLabel()     { return panel.instructionsLabel; }
        juce::Label& titleLabel()            { return panel.titleLabel; }
        juce::Label& statusLabel()           { return panel.statusLabel; }
        juce::TextButton& updateButton()     { return panel.updateButton; }
        juce::Rectangle<int> statusArea()    { return panel.statusArea; }

        MainComponent::UpdateState state() const { return panel.state; }
        int probeCount() const               { return panel.probeCount; }
        int selectedDeviceIndex() const      { return panel.selectedDeviceIndex; }
        bool bootloaderDetected() const      { return panel.findings.bootloaderSeen; }
        bool hasMidiOutput() const           { return panel.midiOutput != nullptr; }
        bool hasProbeProcess() const         { return panel.probeProcess != nullptr; }
        const juce::File& dfuUtilFile() const      { return panel.dfuUtilFile; }
        const juce::File& firmwareFile() const     { return panel.firmwareFile; }
        const juce::File& toolWorkingFolder() const { return panel.toolWorkingFolder.getFolder(); }
        const juce::MidiMessage& bootloaderMessage() const { return panel.bootloaderMessage; }

        void stopTimers()                    { panel.stopTimer (MainComponent::stepTimerId); panel.stopTimer (MainComponent::probeTimerId); }
        void startTimers()
        {
            panel.startTimer (MainComponent::stepTimerId, MainComponent::stepIntervalMilliseconds);
            panel.startTimer (MainComponent::probeTimerId, MainComponent::probeIntervalMilliseconds);
        }

        void probe()                         { panel.probeBootloader(); }
        bool takeProbeAnswer()               { return panel.takeProbeAnswer(); }
        bool probeAnswerPending() const      { return panel.probeAnswerPending; }
        bool deviceCannotBeOpened() const    { return panel.findings.cannotBeOpened; }
        bool severalDrumsFound() const       { return panel.findings.severalDrums; }
        bool scratchFolderMissing() const    { return panel.hold.noScratchFolder; }

        /** Whether a flashing run was ever started: read from the panel, not from a quiet log. */
        bool flashingRunStarted() const      { return panel.flashProcess.hasStarted(); }

        /** Whether a probe's process is still there (not yet reaped and read to its end). */
        bool probeRunning() const            { return panel.probeProcess != nullptr && panel.probeProcess->isRunning(); }
        DownloadProgressBar& progressBar()   { return panel.progressBar; }
        bool mayClose()                      { return panel.mayClose(); }
        void setBootloaderDetected()         { panel.findings.bootloaderSeen = true; }

        void useToolFolder (const juce::File& folder)
        {
            panel.dfuUtilFile = folder.getChildFile ("dfu-util");
            panel.firmwareFile = folder.getChildFile ("ZEM_Drum.dfu");
        }

        /** The tool or the image at another place; the image is checked anew at once. */
        void useTool (const juce::File& tool)         { panel.dfuUtilFile = tool; }
        void useFirmware (const juce::File& image)    { panel.firmwareFile = image; panel.checkFirmwareImage(); }

        FirmwareImageFault imageFault() const { return panel.hold.image; }
        bool toolCannotStart() const          { return panel.hold.toolCannotStart; }
    };
}
