#pragma once

#include "panel/MainComponent.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** Lets the tests look inside the panel (it is the panel's friend): read only, but for its
        timers and the two calls a tick would make. */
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

        const FirmwareUpdate& update() const { return panel.update; }
        UpdateState state() const            { return panel.update.getState(); }
        int probeCount() const               { return panel.update.getProbeCount(); }
        int selectedDeviceIndex() const      { return panel.device.getSelectedIndex(); }
        bool bootloaderDetected() const      { return panel.update.getFindings().bootloaderSeen; }
        bool hasMidiOutput() const           { return panel.device.isOpen(); }
        bool hasProbeProcess() const         { return panel.runner.hasProbe(); }
        const juce::File& dfuUtilFile() const      { return panel.runner.getToolFile(); }
        const juce::File& firmwareFile() const     { return panel.runner.getImageFile(); }
        const juce::File& toolWorkingFolder() const { return panel.runner.getScratchFolder().getFolder(); }
        juce::MidiMessage bootloaderMessage() const { return DeviceSelection::createBootloaderMessage(); }

        void stopTimers()                    { panel.stopTimer (MainComponent::stepTimerId); panel.stopTimer (MainComponent::probeTimerId); }
        void startTimers()
        {
            panel.startTimer (MainComponent::stepTimerId, MainComponent::stepIntervalMilliseconds);
            panel.startTimer (MainComponent::probeTimerId, MainComponent::probeIntervalMilliseconds);
        }

        /** What a tick would do when it wants the probe's answer. */
        bool takeProbeAnswer()               { return panel.update.takeProbeAnswer (panel.readWorld()); }
        bool probeAnswerPending() const      { return panel.update.isProbeAnswerPending(); }
        bool deviceCannotBeOpened() const    { return panel.update.getFindings().cannotBeOpened; }
        bool severalDrumsFound() const       { return panel.update.getFindings().severalDrums; }
        bool scratchFolderMissing() const    { return panel.update.getBlockers().noScratchFolder; }

        /** Whether a flashing run was ever started: read from the panel, not from a quiet log. */
        bool flashingRunStarted() const      { return panel.runner.writeHasStarted(); }

        /** Whether a probe's process is still there (not yet reaped and read to its end). */
        bool probeRunning() const            { return ! panel.runner.probeHasEnded(); }
        DownloadProgressBar& progressBar()   { return panel.progressBar; }
        bool mayClose()                      { return panel.mayClose(); }

        FirmwareImageFault imageFault() const { return panel.update.getBlockers().image; }
        bool toolCannotStart() const          { return panel.update.getBlockers().toolCannotStart; }
    };
}
