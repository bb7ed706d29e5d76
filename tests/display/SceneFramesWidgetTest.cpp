// Quote, date, debug and placeholder image frames rendered offscreen.
#include "display/qt/DateFrameUnit.h"
#include "display/qt/DebugFrameUnit.h"
#include "display/qt/QuoteFrameUnit.h"
#include "display/qt/SceneFrameFactory.h"
#include "platform/core/QtText.h"
#include "platform/core/Services.h"
#include "tests/display/SceneFakes.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/GermanLocale.h"

#include <QApplication>
#include <QImage>
#include <QPlainTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

using namespace sd::test;

namespace {

// A black display form, like the main form.
std::unique_ptr<QWidget> MakeForm(int width, int height)
{
    // Auto-fill with a black window colour makes areas no frame paints come out black in a grab,
    // which InkBox treats as empty.
    auto form = std::make_unique<QWidget>();
    form->setAutoFillBackground(true);
    QPalette p = form->palette();
    p.setColor(QPalette::Window, Qt::black);
    form->setPalette(p);
    form->resize(width, height);
    return form;
}

// The bounding box of the pixels that are not black; null when none.
QRect InkBox(const QImage& image)
{
    // The box starts inverted, and right stays -1 when no pixel's grey exceeds 48, which yields a
    // null QRect. The corner form of QRect is inclusive, so a single bright pixel gives a 1 x 1
    // box.
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) > 48) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Bold white text, so its pixels pass InkBox's grey threshold against the black form.
DisplayFont White(const char* family, int size)
{
    DisplayFont f;
    f.Name = family;
    f.Size = size;
    f.Bold = true;
    f.Color = 0xFFFFFF;
    return f;
}

QImage Render(TSBaseFrame& frame)
{
    // Processing events before the grab lets the frame lay out and paint first.
    frame.show();
    QApplication::processEvents();
    return frame.grab().toImage();
}

const char kLongQuote[]
    = "The best way to predict the future is to invent it, and the second best way is to wait "
      "patiently for somebody else to do it and then claim that it was your idea all along.";

TEST(QuoteFrameScreenshot, TextIsCentredInsideItsCell)
{
    struct Case {
        int width;
        int height;
        const char* text;
    };
    const Case cases[] = {
        { 640, 360, "Short and sweet." },
        { 640, 360, kLongQuote },
        { 1920, 1080, kLongQuote },
        { 800, 800, "Exactly eight hundred pixels high." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.text);
        auto form = MakeForm(c.width + 100, c.height + 100);
        form->show();
        TQuoteFrame frame(nullptr, [] { return White("Arial", 120); });
        frame.Place(form.get(), 50, 50, c.width, c.height);
        // TemplateText must come out without the leading spaces and line break or the trailing
        // space and newline.
        frame.SetQuote(std::string("  \r\n") + c.text + " \n", 0);
        EXPECT_EQ(frame.TemplateText, c.text); // trimmed
        frame.show();
        // Grabbing the frame's geometry from the form gives an image in cell coordinates.
        const QImage image = form->grab(frame.geometry()).toImage();
        const QRect ink = InkBox(image);
        ASSERT_FALSE(ink.isNull());

        // Margins are a fifteenth of each side: 640 x 360 gives 42 and 24 pixels.
        const int mx = c.width / 15;
        const int my = c.height / 15;
        const QuoteFit& fit = frame.LastFit();
        EXPECT_GT(fit.pointSize, 7);
        // Inside the margins.
        EXPECT_GE(ink.left(), mx);
        EXPECT_LE(ink.right(), c.width - mx);
        EXPECT_GE(ink.top(), my);
        EXPECT_LE(ink.bottom(), c.height - my);
        // Centred across.
        EXPECT_LE(std::abs(ink.left() - (c.width - 1 - ink.right())), 4);
        // Centred down (a line's ink sits a little low in its box), or lifted
        // by a third of the free half above 800 pixels.
        const int lineHeight = QFontMetrics(frame.RichEditQuote->TextFont()).height();
        // In a 1920 x 1080 cell whose text needs 300 pixels, freeHalf is 390 and lift 128, so the
        // ink centre is expected near 412; a cell of exactly 800 gets no lift.
        const int freeHalf = (c.height - fit.neededHeight) / 2;
        const int lift = c.height > 800 ? freeHalf * 33 / 100 : 0;
        EXPECT_NEAR(ink.center().y(), c.height / 2 - lift, lineHeight / 2 + 1);
    }
}

TEST(QuoteFrame, FittedTextIsNeverClippedWithRealFonts)
{
    const std::pair<int, int> cells[]
        = { { 640, 360 }, { 320, 240 }, { 1920, 1080 }, { 960, 1080 }, { 1280, 300 } };
    const std::string texts[] = { "Hi.", kLongQuote, std::string(kLongQuote) + " " + kLongQuote,
        "Supercalifragilisticexpialidocious antidisestablishmentarianism" };
    for (const auto& [w, h] : cells)
        for (const auto& text : texts) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " " << text.size());
            auto form = MakeForm(w, h);
            TQuoteFrame frame(nullptr, [] { return White("Times New Roman", 112); });
            frame.Place(form.get(), 0, 0, w, h);
            frame.SetQuote(text, 0);
            const QuoteFit& fit = frame.LastFit();
            if (fit.pointSize <= 7)
                continue; // too big even at the smallest size: may overflow
            // The fit must leave at least 20 pixels of height to spare.
            EXPECT_LE(fit.neededHeight + 20, h);
            form->show();
            frame.show();
            const QRect ink = InkBox(form->grab(frame.geometry()).toImage());
            // Ink and view geometry compare directly because the frame sits at 0,0 of the form.
            const QRect view = frame.RichEditQuote->geometry();
            EXPECT_GE(ink.top(), view.top());
            EXPECT_LE(ink.bottom(), view.bottom());
            EXPECT_GE(ink.left(), view.left());
            EXPECT_LE(ink.right(), view.right());
        }
}

// Words to a length in characters.
std::string WordsOf(size_t length)
{
    // Repeats a 38-character phrase and cuts it to length, so the text can end mid-word or on a
    // space; a length of 0 gives an empty string.
    std::string text;
    while (text.size() < length)
        text += "sunlight drifts over an open book and ";
    text.resize(length);
    return text;
}

// With real fonts the fit's halving ends where stepping down one size at a
// time ends, for short and long texts in small and large cells; a text
// longer than a frame takes is cut to kMaxQuoteLength characters.
TEST(QuoteFrame, FitOfEveryLengthMatchesSteppingDown)
{
    const size_t lengths[] = { 1, 80, 2000, 20000, size_t(kMaxQuoteLength), 300000 };
    const std::pair<int, int> cells[] = { { 300, 60 }, { 426, 341 }, { 1920, 1080 } };
    for (const size_t length : lengths)
        for (const auto& [w, h] : cells) {
            SCOPED_TRACE(testing::Message() << length << " characters in " << w << "x" << h);
            auto form = MakeForm(w, h);
            const DisplayFont font = White("Arial", 96);
            TQuoteFrame frame(nullptr, [&] { return font; });
            frame.Place(form.get(), 0, 0, w, h);
            frame.SetQuote(WordsOf(length), 0);
            // The expected text is the capped input with trailing spaces removed, because a cut
            // can end on a space.
            std::string kept = CapQuoteText(WordsOf(length));
            while (!kept.empty() && kept.back() == ' ')
                kept.pop_back();
            EXPECT_EQ(frame.TemplateText, kept);
            EXPECT_LE(frame.TemplateText.size(), size_t(kMaxQuoteLength));

            const QtQuoteTextMeasurer measurer(ToQFont(font));
            const QuoteBox box { w, h, w / 15, h / 15 };
            // Reference fit: from the font's size, step down by 2 at 18 and above and by 1 below,
            // while MeasureQuote returns true and the size is above 7. From 96 this runs 96, 94 …
            // 18, 17, 16 …, and the frame's halving must stop at the same size.
            int size = font.Size;
            bool firstPass = true;
            int neededHeight = 0;
            int neededWidth = 0;
            while (MeasureQuote(
                       measurer, frame.ShownText, size, box, firstPass, neededHeight, neededWidth)
                && size > 7)
                size -= size < 18 ? 1 : 2;
            EXPECT_EQ(frame.LastFit().pointSize, size);
            EXPECT_EQ(frame.RichEditQuote->TextFont().pointSize(), size);
        }
}

TEST(QuoteFrame, SetTextTouchesTheViewOnlyWhenTheTextChanged)
{
    auto form = MakeForm(640, 360);
    TQuoteFrame frame(nullptr, [] { return White("Arial", 60); });
    frame.Place(form.get(), 0, 0, 640, 360);
    frame.SetQuote("one", 0);
    const int size = frame.RichEditQuote->TextFont().pointSize();
    const int changes = frame.RichEditQuote->TextChanges();
    // The same text again leaves the change count alone; a new text adds one but keeps the fitted
    // size and the TemplateText from SetQuote.
    frame.SetText("one", false);
    EXPECT_EQ(frame.RichEditQuote->TextChanges(), changes);
    frame.SetText("two words", false);
    EXPECT_EQ(frame.RichEditQuote->TextChanges(), changes + 1);
    EXPECT_EQ(frame.ShownText, "two words");
    EXPECT_EQ(frame.RichEditQuote->Text(), "two words");
    EXPECT_EQ(frame.RichEditQuote->TextFont().pointSize(), size);
    EXPECT_EQ(frame.TemplateText, "one");
}

TEST(QuoteFrame, TextInBigLettersIsRedrawnWhenItChanges)
{
    // Big letters (drawn once and then copied) and small ones (drawn at
    // every paint): a changed text shows as a frame that had it from the
    // start shows it.
    for (const int cellHeight : { 1080, 60 }) {
        SCOPED_TRACE(cellHeight);
        auto form = MakeForm(1920, 1080);
        form->show();
        // Places, sets, shows and grabs one frame, then hides it, so each call on the same frame
        // starts hidden.
        const auto shown = [&](TQuoteFrame& frame, const std::string& later) {
            frame.Place(form.get(), 0, 0, 1920, cellHeight);
            frame.SetQuote("Look twice, leap once.", 0);
            if (!later.empty())
                frame.SetText(later, false);
            frame.show();
            QApplication::processEvents();
            const QImage image = form->grab(frame.geometry()).toImage();
            frame.hide();
            return image;
        };
        TQuoteFrame changed(nullptr, [] { return White("Arial", 120); });
        const QImage before = shown(changed, "");
        const QImage after = shown(changed, "Leap twice, look once.");
        TQuoteFrame fresh(nullptr, [] { return White("Arial", 120); });
        EXPECT_NE(after, before);
        // Pixel equality with a fresh frame shows the changed frame keeps no copy of its old
        // drawing.
        EXPECT_EQ(after, shown(fresh, "Leap twice, look once."));
    }
}

struct DateRig {
    FakeClock clock;
    // Built after clock and, by member order, destroyed before it.
    sd::platform::ScopedOverride<sd::platform::Clock> useClock { clock };
    MapDisplayOptions options;
    DateRig()
    {
        FillSceneOptionDefaults(options);
        clock.now = 1700000000; // Tuesday 2023-11-14 22:13:20 (local time is UTC)
    }
};

TEST(DateFrame, DateTextsAreEnglishEvenInAGermanLocale)
{
    ScopedGermanLocale german;
    if (!german.active())
        GTEST_SKIP() << "no localedef";
    DateRig rig;
    auto form = MakeForm(900, 400);
    struct Case {
        std::string memoLine;
        std::string shown;
    };
    const Case cases[] = {
        { "%l:%M %p", "10:13 PM" },
        { "%A, %B %d, %Y", "Tuesday, November 14, 2023" },
        { "%A, %B %d, %Y\\n%l:%M %p", "Tuesday, November 14, 2023\r\n10:13 PM" },
        { "Back at %H:%M", "Back at 22:13" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.memoLine);
        rig.options.SetText("MemoCustomTexts", c.memoLine);
        std::vector<std::string> texts;
        KoRandVectT pool;
        // A literal backslash-n in the memo line ends up as a CR LF break in the shown text.
        BuildCustomTexts(texts, pool, rig.options);
        ASSERT_EQ(texts.size(), 1u);
        TDateFrame frame(nullptr, {}, &rig.options);
        frame.Place(form.get(), 0, 0, 900, 400);
        frame.SetQuote(texts[0], 0);
        EXPECT_EQ(frame.ShownText, c.shown);
    }
}

TEST(DateFrame, FastUpdateReplacesTheTextOnlyWhenItChanges)
{
    DateRig rig;
    auto form = MakeForm(640, 360);
    form->show();
    TDateFrame frame(nullptr, {}, &rig.options);
    frame.Place(form.get(), 0, 0, 640, 360);
    frame.SetQuote("%l:%M:%S", 0);
    frame.show();
    const int size = frame.RichEditQuote->TextFont().pointSize();
    // Later change counts are measured from the first fit's state.
    const int changes = frame.RichEditQuote->TextChanges();
    EXPECT_TRUE(frame.WantsFastUpdate());

    frame.FastUpdate(); // same second
    EXPECT_EQ(frame.RichEditQuote->TextChanges(), changes);
    rig.clock.now += 1;
    frame.FastUpdate();
    EXPECT_EQ(frame.RichEditQuote->TextChanges(), changes + 1);
    EXPECT_EQ(frame.ShownText, "10:13:21");
    EXPECT_EQ(frame.RichEditQuote->TextFont().pointSize(), size); // no new fit
    frame.hide();
    rig.clock.now += 1;
    frame.FastUpdate();
    EXPECT_EQ(frame.ShownText, "10:13:21"); // hidden: untouched
}

TEST(DateFrame, DateFontOrRandomQuoteFontCutToNinetyFivePercent)
{
    DateRig rig;
    auto form = MakeForm(1920, 1080);
    int picks = 0;
    const auto pick = [&] {
        ++picks;
        return White("Arial", 40);
    };
    for (const bool dateFontOn : { true, false }) {
        SCOPED_TRACE(dateFontOn);
        rig.options.SetBool("acCheckGroupBoxFontDate", dateFontOn);
        TDateFrame frame(nullptr, pick, &rig.options);
        frame.Place(form.get(), 0, 0, 1920, 1080);
        frame.SetQuote("Hello there, general", 0);
        const int start = dateFontOn ? 72 : 40; // fits at its start size in a whole monitor
        // Ninety-five percent, truncated: 72 gives 68 and 40 gives 38.
        EXPECT_EQ(frame.LastFit().pointSize, start * 95 / 100);
        EXPECT_EQ(
            sd::FromQ(frame.RichEditQuote->TextFont().family()), dateFontOn ? "Tahoma" : "Arial");
        // The quote font callback runs only when the date font is off.
        EXPECT_EQ(picks, dateFontOn ? 0 : 1);
    }
}

TEST(DateFrameScreenshot, DateTextIsCentredInsideItsCell)
{
    DateRig rig;
    auto form = MakeForm(700, 400);
    form->show();
    TDateFrame frame(nullptr, {}, &rig.options);
    frame.Place(form.get(), 30, 20, 640, 360);
    frame.SetQuote("%A, %B %d, %Y\r\n%l:%M %p", 0);
    const QRect ink = InkBox(Render(frame));
    ASSERT_FALSE(ink.isNull());
    EXPECT_GE(ink.left(), 640 / 15);
    EXPECT_LE(ink.right(), 640 - 640 / 15);
    // 639 is the last column of a 640-wide cell; the blank space on the left and right may differ
    // by up to 4 pixels.
    EXPECT_LE(std::abs(ink.left() - (639 - ink.right())), 4);
    const int lineHeight = QFontMetrics(frame.RichEditQuote->TextFont()).height();
    // 180 is half the cell's 360-pixel height.
    EXPECT_NEAR(ink.center().y(), 180, lineHeight / 2 + 1);
}

// Notices appear in one debug frame at the display's top left, above the
// scene, and hide again once their time is up.
TEST(DebugNotices, ShowAboveTheSceneAndHideLater)
{
    auto form = MakeForm(900, 600);
    form->show();
    QWidget scene(form.get());
    scene.setGeometry(0, 0, 900, 600);
    scene.show();
    TDebugFrame* frame = ShowDebugNotice(form.get(), "first");
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    // The notice frame sits 10 pixels in from the form's top left, at 320 x 240.
    EXPECT_EQ(frame->geometry(), QRect(10, 10, 320, 240));
    EXPECT_EQ(form->children().last(), frame) << "raised above the scene";
    // A second notice reuses the same frame and adds its line to the memo.
    EXPECT_EQ(ShowDebugNotice(form.get(), "second"), frame);
    EXPECT_EQ(frame->Memo->toPlainText(), QStringLiteral("Debug Info:\nfirst\nsecond"));
    auto* timer = frame->findChild<QTimer*>(QStringLiteral("HideTimer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), kDebugNoticeMs);
    // Restarting the hide timer at 1 ms lets the hide happen within WaitFor rather than after
    // kDebugNoticeMs.
    timer->start(1);
    EXPECT_TRUE(WaitFor([&] { return !frame->isVisible(); }));
}

// Frames of the scenes that come after a notice stack below it: the notice
// stays readable over pictures that cover the whole display.
TEST(DebugNoticesScreenshot, LaterSceneFramesStayBelowTheNotice)
{
    SceneRig rig;
    auto form = MakeForm(900, 600);
    form->show();
    TDebugFrame* notice = ShowDebugNotice(form.get(), "Cell layout cut");
    QtSceneFrameFactory factory(form.get(), &rig.options, [] { return White("Arial", 40); });
    std::vector<std::unique_ptr<ISceneFrame>> scene;
    for (int i = 0; i < 3; ++i) {
        // Three full-display image frames are shown after the notice, each a chance to cover it.
        scene.push_back(factory.CreateImageFrame({ 0, 0, 900, 600 }));
        scene.back()->ShowFrame();
    }
    scene.push_back(factory.CreateQuoteFrame({ 0, 0, 450, 300 }));
    scene.back()->ShowFrame();
    QApplication::processEvents();
    EXPECT_EQ(form->children().last(), notice);
    // Inside the memo: its light background, not the grey of the pictures.
    const QImage shot = form->grab().toImage();
    // This point lies within the notice's memo, so it must be light.
    EXPECT_GT(qGray(shot.pixel(10 + 160, 10 + 200)), 160);
    // Outside the notice the pictures' grey must show.
    EXPECT_EQ(shot.pixel(600, 400), qRgb(64, 64, 64)) << "the pictures are there";
}

TEST(DebugFrameScreenshot, MemoFillsTheFrameInsideTenPixelMargins)
{
    auto form = MakeForm(400, 300);
    form->show();
    TDebugFrame frame;
    frame.Place(form.get(), 0, 0, 320, 240);
    frame.AddLine("cells: 36");
    EXPECT_EQ(sd::FromQ(frame.Memo->toPlainText()), "Debug Info:\ncells: 36");
    const QImage image = Render(frame);
    QApplication::processEvents();
    // The frame's 320 x 240 minus 10-pixel margins on every side gives 300 x 220.
    EXPECT_EQ(frame.Memo->geometry(), QRect(10, 10, 300, 220));
    // The memo paints its own (light) background inside the margins; its
    // frame line may be dark.
    const QRect ink = InkBox(image);
    EXPECT_TRUE(QRect(10, 10, 300, 220).contains(ink));
    // The ink may fall short of the memo by at most two pixels each way.
    EXPECT_GE(ink.width(), 298);
    EXPECT_GE(ink.height(), 218);
}

TEST(PlaceholderImageFrameScreenshot, GreyBoxInsideItsCell)
{
    auto form = MakeForm(400, 300);
    form->show();
    PlaceholderImageFrame frame;
    frame.Place(form.get(), 0, 0, 200, 100);
    frame.SetFileName("/default/a.jpg");
    EXPECT_TRUE(frame.NeedsLoad);
    const QRect ink = InkBox(Render(frame));
    // Inset by 4 pixels: 200 x 100 minus 8 each way gives 192 x 92.
    EXPECT_EQ(ink, QRect(4, 4, 192, 92));
}

TEST(QtSceneFrames, ABuildPlacesRealFramesOnTheCells)
{
    SceneRig rig;
    // Exactly one date frame, so the date count below must be 1.
    rig.options.SetInt("acNumberEditDateItemsMin", 1);
    rig.options.SetInt("acNumberEditDateItemsMax", 1);
    auto form = MakeForm(1920, 1080);
    form->show();
    QtSceneFrameFactory factory(form.get(), &rig.options, [] { return White("Arial", 120); });
    QtSceneEventPump pump;
    // A real factory and pump with the fake cells, so every frame's bounds must match one grid
    // cell.
    SceneBuilder builder({ rig.options, rig.host, rig.library, rig.library, rig.picks, rig.cells,
        factory, pump, rig.random, rig.customTexts, rig.customTextPool });
    builder.putonshow();
    ASSERT_FALSE(builder.SceneFrames().empty());
    int quotes = 0, dates = 0, images = 0;
    for (const auto& f : builder.SceneFrames()) {
        TSBaseFrame* w = static_cast<QtSceneFrame*>(f.get())->Widget();
        EXPECT_EQ(w->parentWidget(), form.get());
        EXPECT_TRUE(w->isVisible());
        const SceneRect b = f->Bounds();
        bool onCell = false;
        for (const auto& c : rig.cells.cells)
            onCell = onCell || c.rect == b;
        EXPECT_TRUE(onCell);
        // A widget counts as a quote only when it is not a TDateFrame, so a date frame is never
        // counted twice.
        quotes
            += qobject_cast<TDateFrame*>(w) == nullptr && qobject_cast<TQuoteFrame*>(w) != nullptr;
        dates += qobject_cast<TDateFrame*>(w) != nullptr;
        images += qobject_cast<PlaceholderImageFrame*>(w) != nullptr;
    }
    EXPECT_EQ(quotes, 1);
    EXPECT_EQ(dates, 1);
    EXPECT_GE(images, 1);
    EXPECT_TRUE(builder.HasFastFrames());

    // The next scene deletes these widgets.
    builder.putonshow();
    // After the next build only that scene's frames remain as direct children, so the first
    // scene's widgets are gone.
    EXPECT_EQ(form->findChildren<TSBaseFrame*>(Qt::FindDirectChildrenOnly).size(),
        builder.SceneFrames().size());
}

TEST(QtSceneFrames, ActionsPostedDuringABuildRunFromTheEventLoopAfterIt)
{
    SceneRig rig;
    auto form = MakeForm(1920, 1080);
    QtSceneFrameFactory factory(form.get(), &rig.options, [] { return White("Arial", 120); });
    QtSceneEventPump pump;
    SceneBuilder builder({ rig.options, rig.host, rig.library, rig.library, rig.picks, rig.cells,
        factory, pump, rig.random, rig.customTexts, rig.customTextPool });
    bool ranWhileBusy = false;
    bool ran = false;
    // A key press queued before the build arrives during its first pump.
    QTimer::singleShot(0, form.get(), [&] {
        builder.RunWhenIdle([&] {
            ran = true;
            // Records whether the builder was still busy when the action ran.
            ranWhileBusy = builder.Busy();
            // A rescan deletes the book entries the builder may hold, which is why it must wait
            // until the build ends.
            rig.library.RescanBooks();
        });
    });
    builder.putonshow();
    // putonshow has returned, yet the action has not run: it waits for the event loop.
    EXPECT_FALSE(ran);
    EXPECT_TRUE(WaitFor([&] { return ran; }));
    EXPECT_FALSE(ranWhileBusy);
}

} // namespace
