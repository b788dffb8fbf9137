// The yardstick for the updater: one 700 x 400 window with a native title bar and one 40 ms
// timer that only counts. Started with --text it also draws one line of text, which makes JUCE
// load its fonts as any program with text does.

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
class CountingComponent : public juce::Component,
                          private juce::Timer
{
public:
    explicit CountingComponent (bool withText)
        : drawsText (withText)
    {
        // Measuring the text loads the fonts before the window shows, as the updater's labels do.
        if (drawsText)
            textWidth = juce::Font (15.0f).getStringWidthFloat ("Baseline");

        setSize (700, 400);
        startTimer (40);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::lightgrey);

        if (drawsText)
            g.drawText ("Baseline", getLocalBounds(), juce::Justification::centred);
    }

private:
    void timerCallback() override
    {
        ++ticks;
    }

    bool drawsText = false;
    float textWidth = 0.0f;
    int ticks = 0;
};

class BaselineWindow : public juce::DocumentWindow
{
public:
    // The content is made first, as the app makes its panel before its window.
    explicit BaselineWindow (std::unique_ptr<juce::Component> content)
        : DocumentWindow ("ZEM Bench Baseline", juce::Colours::lightgrey,
                          DocumentWindow::minimiseButton | DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (content.release(), true);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }

    void closeButtonPressed() override
    {
        juce::JUCEApplication::getInstance()->systemRequestedQuit();
    }
};

class BaselineApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override    { return "ZEM Bench Baseline"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override          { return false; }   // as the app

    void initialise (const juce::String& commandLine) override
    {
        window = std::make_unique<BaselineWindow> (std::make_unique<CountingComponent> (commandLine.contains ("--text")));
    }

    void shutdown() override                            { window = nullptr; }

private:
    std::unique_ptr<BaselineWindow> window;
};
}

START_JUCE_APPLICATION (BaselineApplication)
