// The window's content as drawn offscreen: layout, painting, fonts and texts.

#include "support/PanelOnFakes.h"
#include "panel/Palette.h"
#include "update/StatusText.h"
#include "update/StatusTexts.h"
#include "support/RobotoMedium.h"

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    // Orange is recognised loosely here because antialiased edges blend it into the background;
    // the check is a red channel above 0xd0 with a blue channel below 0xc0.
    bool isOrangeish (juce::Colour c)  { return c.getRed() > 0xd0 && c.getBlue() < 0xc0; }
    // Matches only the exact palette grey, so any antialiased or tinted pixel counts as something
    // else.
    bool isLightGrey (juce::Colour c)  { return c == Palette::lightGrey; }
    bool isDark (juce::Colour c)       { return c.getBrightness() < 0.5f; }

    /** A rectangle of tests/support/panel-layout.json, the layout the window tests look for too. */
    juce::Rectangle<int> layoutRect (const char* name)
    {
        // The layout file is parsed once per test process and then shared by every call.
        static const auto layout = juce::JSON::parse (juce::File (ZEM_PANEL_LAYOUT_JSON));
        const auto* values = layout[name].getArray();

        // A name that is missing from the file, or that does not hold exactly four numbers, yields
        // an empty rectangle, which ChildrenSitAtTheirBounds rejects with its isEmpty check.
        if (values == nullptr || values->size() != 4)
            return {};

        // The four numbers are read in juce::Rectangle order: x, y, width, height.
        return { (*values)[0], (*values)[1], (*values)[2], (*values)[3] };
    }

    class PanelLook : public PanelOnFakes
    {
    protected:
        void SetUp() override
        {
            makePanel();
            // The snapshot is taken once, at scale 1.0, so each image pixel matches a component
            // coordinate of the 700 × 400 panel.
            image = panel->createComponentSnapshot (panel->getLocalBounds(), true, 1.0f);
        }

        juce::Image image;
    };
}

TEST_F (PanelLook, ChildrenSitAtTheirBounds)
{
    auto in = inspector();

    struct Case { juce::Component* child; juce::Rectangle<int> bounds; };

    const Case cases[] = {
        { &in.titleLabel(),        layoutRect ("titleLabel") },
        { &in.instructionsLabel(), layoutRect ("instructionsLabel") },
        { &in.selectDeviceLabel(), layoutRect ("selectDeviceLabel") },
        { &in.deviceSelector(),    layoutRect ("deviceSelector") },
        { &in.updateButton(),      layoutRect ("updateButton") },
        { &in.statusLabel(),       layoutRect ("statusLabel") },
        { &in.progressBar(),       layoutRect ("progressBar") },
    };

    EXPECT_EQ (panel->getBounds(), layoutRect ("panel"));
    // The pixel tests below use fixed coordinates, so they hold only while the layout file keeps
    // the panel at 700 × 400.
    EXPECT_EQ (layoutRect ("panel"), juce::Rectangle<int> (0, 0, 700, 400));

    for (auto& c : cases)
    {
        EXPECT_FALSE (c.bounds.isEmpty());
        // On failure, the child's actual bounds are streamed so the layout file can be compared
        // against them.
        EXPECT_EQ (c.child->getBounds(), c.bounds) << c.child->getBounds().toString();
    }

    EXPECT_EQ (in.statusArea(), layoutRect ("statusArea"));
    // titleLineY is read straight from the file, because layoutRect only returns four-number
    // arrays.
    EXPECT_EQ (in.titleLabel().getBottom(), (int) juce::JSON::parse (juce::File (ZEM_PANEL_LAYOUT_JSON))["titleLineY"]);

    // Children in the order they were added: the caption lies above the selector's left end.
    EXPECT_EQ (panel->getIndexOfChildComponent (&in.selectDeviceLabel()),
               panel->getIndexOfChildComponent (&in.deviceSelector()) + 1);
}

TEST_F (PanelLook, LayoutFollowsOtherSizes)
{
    // A size the window never has, to show the arithmetic and its limits.
    panel->setSize (333, 150);
    auto in = inspector();

    EXPECT_EQ (in.titleLabel().getBounds(), juce::Rectangle<int> (0, 15, 333, 30));
    EXPECT_EQ (in.deviceSelector().getBounds(), juce::Rectangle<int> (26, 145, 180, 30));
    EXPECT_EQ (in.updateButton().getBounds(), juce::Rectangle<int> (53, 145, 180, 30));
    // The expected area keeps 50 px at each side (right edge 283 = 333 - 50) and ends 20 px above
    // the bottom (130 = 150 - 20), as 650 and 380 do at 700 × 400. At this height its bottom falls
    // above its top, so the height is -70.
    EXPECT_EQ (in.statusArea(), juce::Rectangle<int> (50, 200, 233, -70));
    // The label sits 2 px inside the area on each side (52, 202, width 233 - 4), and its height
    // comes out as 0 where the area's height is negative.
    EXPECT_EQ (in.statusLabel().getBounds(), juce::Rectangle<int> (52, 202, 229, 0));
}

TEST_F (PanelLook, OrangeLineUnderTheTitleAcrossTheWholeWidth)
{
    // Both end columns of the 700-pixel width are included, so the line is checked to reach each
    // edge.
    for (int x : { 0, 1, 200, 350, 698, 699 })
    {
        // Row 70 must be exactly the palette orange, and row 71 must not be orange at all, which
        // makes the line one pixel thick.
        EXPECT_EQ (image.getPixelAt (x, 70), Palette::orange) << "x " << x;
        EXPECT_FALSE (isOrangeish (image.getPixelAt (x, 71))) << "x " << x;
    }
}

TEST_F (PanelLook, OrangeFrameWithRoundCornersAroundTheStatusArea)
{
    // The 1-pixel stroke is centred on the area's edges (50, 225, 650 and 380), so it shares
    // itself between the two pixels either side of each edge.
    const std::pair<juce::Point<int>, juce::Point<int>> edges[] = {
        { { 49, 300 }, { 50, 300 } }, { { 649, 300 }, { 650, 300 } },
        { { 350, 224 }, { 350, 225 } }, { { 350, 379 }, { 350, 380 } } };

    // The centred stroke splits across two pixels, so neither pixel is exact orange; each only
    // needs to pass the loose test.
    for (auto& [a, b] : edges)
        EXPECT_TRUE (isOrangeish (image.getPixelAt (a.x, a.y)) && isOrangeish (image.getPixelAt (b.x, b.y)))
            << a.toString();

    // The corners are rounded: the square corner points stay grey.
    for (auto p : { juce::Point<int> (50, 225), juce::Point<int> (649, 225),
                    juce::Point<int> (50, 379), juce::Point<int> (649, 379) })
        EXPECT_TRUE (isLightGrey (image.getPixelAt (p.x, p.y))) << p.toString();

    // Outside the frame and the controls the panel is light grey.
    for (auto p : { juce::Point<int> (10, 10), juce::Point<int> (20, 300), juce::Point<int> (690, 390),
                    juce::Point<int> (660, 180), juce::Point<int> (350, 390) })
        EXPECT_TRUE (isLightGrey (image.getPixelAt (p.x, p.y))) << p.toString();
}

TEST_F (PanelLook, TitleIsOrangeElectrolizeOnGrey)
{
    auto& title = inspector().titleLabel();

    EXPECT_EQ (title.getText(), "ZEM DRUM FIRMWARE UPDATER");
    EXPECT_EQ (title.getFont().getTypefaceName(), "Electrolize");
    EXPECT_NEAR (title.getFont().getHeightInPoints(), 18.0f, 0.01f);
    EXPECT_EQ (title.getJustificationType(), juce::Justification::centred);
    EXPECT_FALSE (title.isEditableOnSingleClick() || title.isEditableOnDoubleClick());

    // Rows 40 to 69 lie above the orange line. Pixels that are neither grey nor orange-like and
    // have blue below 0x90 count as some other colour, so zero of those and over 200 exact-orange
    // pixels show the title is drawn in orange.
    int orange = 0, other = 0;

    for (int y = 40; y < 70; ++y)
        for (int x = 0; x < 700; ++x)
        {
            auto c = image.getPixelAt (x, y);

            if (c == Palette::orange)
                ++orange;
            else if (! isLightGrey (c) && ! isOrangeish (c) && c.getBlue() < 0x90)
                ++other;
        }

    EXPECT_GT (orange, 200);
    EXPECT_EQ (other, 0);
}

TEST_F (PanelLook, InstructionsAreThreeCentredLines)
{
    auto& instructions = inspector().instructionsLabel();
    EXPECT_EQ (juce::StringArray::fromLines (instructions.getText()).size(), 3);
    EXPECT_TRUE (isRobotoMedium (instructions.getFont()));

    // Find the bands of rows holding text, and where each band's text starts and ends.
    struct Band { int top, bottom, left, right; };
    std::vector<Band> bands;
    bool inBand = false;

    // The scan stops above row 150, so it covers only the instructions. A band is a run of
    // consecutive rows that each hold a dark pixel.
    for (int y = 90; y < 150; ++y)
    {
        int left = -1, right = -1;

        for (int x = 0; x < 700; ++x)
            if (isDark (image.getPixelAt (x, y)))
            {
                if (left < 0) left = x;
                right = x;
            }

        if (left >= 0)
        {
            // A dark row that follows a row without any dark pixel opens a new band. The rows
            // after it widen that band's bottom and its left and right extent.
            if (! inBand)
                bands.push_back ({ y, y, left, right });

            auto& band = bands.back();
            band.bottom = y;
            band.left = juce::jmin (band.left, left);
            band.right = juce::jmax (band.right, right);
        }

        // Any row without dark pixels closes the current band, so three lines of text separated by
        // blank rows give three bands.
        inBand = left >= 0;
    }

    ASSERT_EQ (bands.size(), 3u);

    for (auto& band : bands)
        EXPECT_NEAR (band.left, 699 - band.right, 3) << band.left << ".." << band.right;
}

TEST_F (PanelLook, ControlsAsConfigured)
{
    auto in = inspector();

    EXPECT_EQ (in.selectDeviceLabel().getText(), "SELECT DEVICE:");
    EXPECT_TRUE (isRobotoMedium (in.statusLabel().getFont()));
    EXPECT_NEAR (in.statusLabel().getFont().getHeightInPoints(), 13.0f, 0.01f);
    EXPECT_NEAR (in.selectDeviceLabel().getFont().getHeightInPoints(), 12.0f, 0.01f);
    EXPECT_EQ (in.statusLabel().getJustificationType(), juce::Justification::topLeft);

    EXPECT_EQ (in.updateButton().getButtonText(), "UPDATE");
    // The panel is made with no port and no answer yet, so UPDATE starts disabled.
    EXPECT_FALSE (in.updateButton().isEnabled());
    // A plain button: its toggle state, which colours the caption, is the panel's to set.
    EXPECT_FALSE (in.updateButton().getClickingTogglesState());

    // No ports: nothing to choose, and the selector shows no text.
    EXPECT_EQ (in.deviceSelector().getNumItems(), 0);
    // The selector shows this text when it has no items, while getText stays empty because nothing
    // is selected.
    EXPECT_EQ (in.deviceSelector().getTextWhenNoChoicesAvailable(), "No MIDI Output Enabled");
    EXPECT_TRUE (in.deviceSelector().getText().isEmpty());
}

TEST_F (PanelLook, ToggledOnCaptionIsOrange)
{
    auto& button = update();

    auto countOrange = [&button]
    {
        auto shot = button.createComponentSnapshot (button.getLocalBounds(), true, 1.0f);
        int n = 0;

        // The 4 px margin confines the count to the inner part of the button, where the caption is
        // drawn.
        for (int y = 4; y < shot.getHeight() - 4; ++y)
            for (int x = 4; x < shot.getWidth() - 4; ++x)
                n += isOrangeish (shot.getPixelAt (x, y)) ? 1 : 0;

        return n;
    };

    // The button is enabled first, so the only difference between the two counts is the toggle
    // state.
    button.setEnabled (true);
    EXPECT_EQ (countOrange(), 0);

    button.setToggleState (true, juce::dontSendNotification);
    // With the toggle on, more than 20 orange-like pixels show that the caption changed colour.
    EXPECT_GT (countOrange(), 20);
}
}

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
TEST_F (PanelLook, EveryStatusTextFitsTheFrame)
{
    // The longest each state can show, with every line of both platforms' wordings.
    const juce::String waiting = waitingText, connected = waitingText + connectedText;
    const juce::String cannotOpen = cannotOpenText + cannotOpenRemedyText;
    // A near miss's line with the widest name it can hold: capital W's, shortened as shown.
    UpdateView nearMiss;
    nearMiss.blockers.image = FirmwareImageFault::missing;
    // W is used as a wide glyph, and 40 of them make the longest name. statusTextFor may shorten
    // it, so the line actually produced is the one measured.
    nearMiss.blockers.imageNearMiss = "ZEM_DRUM.DFU." + juce::String::repeatedString ("W", 40);
    // The part after waitingText is kept, which is the near-miss line alone.
    const auto nearMissLine = statusTextFor (nearMiss).fromFirstOccurrenceOf (waitingText, false, false);
    EXPECT_TRUE (nearMissLine.startsWith (nearMissStartText)) << nearMissLine;

    // The lines a download leaves, with the same widest name.
    UpdateView beside;
    beside.blockers.imageDownloading = nearMiss.blockers.imageNearMiss + ".crdownload";
    const auto downloadingLine = statusTextFor (beside).fromFirstOccurrenceOf (waitingText, false, false);
    // The downloading name is cleared, so the second view yields only the newer-copy line.
    beside.blockers.imageDownloading = {};
    beside.blockers.imageNewerCopy = nearMiss.blockers.imageNearMiss;
    const auto newerCopyLine = statusTextFor (beside).fromFirstOccurrenceOf (waitingText, false, false);
    EXPECT_TRUE (downloadingLine.endsWith (downloadingEndText)) << downloadingLine;
    EXPECT_TRUE (newerCopyLine.endsWith (newerCopyEndText)) << newerCopyLine;

    // ... and in quotes, for a blank at its end.
    UpdateView blankNearMiss = nearMiss;
    // A trailing blank makes the name appear in quotes, which adds two characters to the line.
    blankNearMiss.blockers.imageNearMiss += " ";
    const auto blankNearMissLine = statusTextFor (blankNearMiss).fromFirstOccurrenceOf (waitingText, false, false);
    EXPECT_TRUE (blankNearMissLine.startsWith (nearMissStartText + "\"")) << blankNearMissLine;

    const juce::String images[] = { imageMissingText, imageUnreadableText, imageDamagedText, imageWrongDeviceText, nearMissLine,
                                    blankNearMissLine, downloadingLine, imageDamagedText + downloadingLine, newerCopyLine };
    const juce::String tools[] = { toolCannotStartWindowsText, toolCannotStartLinuxText };
    const juce::String causes[] = { causeDisconnectedText, causeRefusedText };

    juce::StringArray texts;

    // Two tool wordings times nine image lines times three states give 54 texts. The four added
    // below make 58.
    for (auto& tool : tools)
        for (auto& imageLine : images)
        {
            texts.add (waiting + tool + imageLine + portBusyText + cannotOpen);
            texts.add (connected + tool + imageLine + cannotOpen);
            texts.add (connected + bootloaderModeText + tool + imageLine);
        }

    texts.add (connected + bootloaderModeText + newerCopyLine + clickUpdateText);

    for (auto& cause : causes)
        texts.add (connected + bootloaderText + progressText + failedLineText + cause + restartText);

    texts.add (waiting + earlierWriteText);

    auto& label = inspector().statusLabel();
    const auto font = label.getFont();
    const auto frame = inspector().statusArea();
    // Text can only use the label's bounds minus its border, so widths are measured against that
    // inner rectangle.
    const auto textArea = label.getBorderSize().subtractedFrom (label.getBounds()).toFloat();

    float widest = 0.0f;

    for (auto& text : texts)
    {
        // The trailing newline is trimmed first, so it does not add an empty line to the count.
        const auto lines = juce::StringArray::fromLines (text.trimCharactersAtEnd ("\n"));
        SCOPED_TRACE (text);
        EXPECT_LE (lines.size(), 9);

        for (int i = 0; i < lines.size(); ++i)
        {
            const auto width = font.getStringWidthFloat (lines[i]);
            widest = juce::jmax (widest, width);
            EXPECT_LE (textArea.getX() + width, textArea.getRight()) << lines[i] << ": " << width << " px";
            // Line i ends at (i + 1) font heights below the text top. It must stay above the
            // frame's bottom stroke, hence the extra 1 px.
            EXPECT_LE (textArea.getY() + (float) (i + 1) * font.getHeight(), (float) frame.getBottom() - 1.0f) << lines[i];
        }
    }

    // The widest width is printed even on success, to show how much room is left.
    std::cout << "widest line " << widest << " px of " << textArea.getWidth() << std::endl;
}
}
