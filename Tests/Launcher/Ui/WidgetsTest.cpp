/*
 * Loads forms into throwaway hosts, paints widgets into images and sends them mouse events, then
 * checks the widgets' state and pixels. Painting matters to the text-fitting test: the button
 * takes over its text and picks a font size while it is painted, so a grab has to come before
 * those values are read. The translator test changes the shared UI context and sets the locale to
 * enUS when it is done. The moc include at the end is needed because Host is a Q_OBJECT class
 * declared in a source file.
 */
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

#include "Launcher/Ui/Effects/QTransparentLabel.h"
#include "Launcher/Ui/Progress/PulsingProgressBar.h"
#include "Launcher/Ui/Support/UiContext.h"
#include "Launcher/Ui/Widgets/FormLoader.h"
#include "Launcher/Ui/Widgets/QXPushButton.h"
#include "Launcher/Ui/Widgets/QXTranslator.h"
#include "Launcher/Ui/Widgets/QXWebView.h"

namespace {

// Receives clicks by name alone: the slot's name joins the object name plainButton and the signal
// clicked, the pattern by which Qt connects slots automatically. Renaming the slot or the form's
// button breaks the link without a compile error.
class Host : public QWidget {
    Q_OBJECT
public:
    int plainClicks = 0;
private slots:
    void on_plainButton_clicked() { ++plainClicks; }
};

// One fixed format for every grab makes two images comparable and gives pixel() the same layout
// throughout.
QImage Grab(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// Sends a whole click, press before release, straight to the widget. sendEvent returns only after
// the event is handled, so the caller can count signals at once. The release passes NoButton as
// the held buttons, since Qt leaves out the one just let go.
void Release(QWidget* widget, QPoint at, Qt::MouseButton button) {
    QMouseEvent press(QEvent::MouseButtonPress, at, button, button, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

}  // namespace

TEST(FormLoader, MakesTheLauncherWidgetsByNameAndConnectsSlotsByObjectName) {
    Host host;
    QWidget* root = Aurelis::LoadForm(&host, QStringLiteral("Buttons"), false);
    ASSERT_TRUE(root);
    // Without adopting, the form's root stays as a child of the host, and the host takes its size.
    EXPECT_EQ(host.size(), root->size());
    EXPECT_EQ(root->parentWidget(), &host);
    for (const char* name : {"plainButton", "shadowButton", "glowButton", "imageButton"})
        EXPECT_TRUE(host.findChild<QXPushButton*>(QLatin1String(name))) << name;
    EXPECT_EQ(host.findChild<QXPushButton*>(QStringLiteral("glowButton"))->glowRadius(), 4);
    EXPECT_EQ(host.focusPolicy(), Qt::StrongFocus);
    host.findChild<QXPushButton*>(QStringLiteral("plainButton"))->click();
    EXPECT_EQ(host.plainClicks, 1);

    QWidget panel;
    ASSERT_TRUE(Aurelis::LoadForm(&panel, QStringLiteral("UpdatePanel"), false));
    PulsingProgressBar* bar = panel.findChild<PulsingProgressBar*>(QStringLiteral("progressBar"));
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->GetLeadImage(), QStringLiteral(":images/lead.png"));

    // Both failures give a null root: here there is no host to load into, below there is no form
    // of that name.
    EXPECT_FALSE(Aurelis::LoadForm(nullptr, QStringLiteral("Buttons"), false));
    QWidget other;
    EXPECT_FALSE(Aurelis::LoadForm(&other, QStringLiteral("NoSuchForm"), true));
}

TEST(FormLoader, AdoptingMovesTheFormsWidgetsAndStyleToTheHost) {
    QWidget host;
    QWidget* root = Aurelis::LoadForm(&host, QStringLiteral("Prompt"), true);
    ASSERT_TRUE(root);
    // findChild searches at any depth, so the parent is checked as well: adopted widgets sit
    // directly under the host, and the root is left behind empty.
    EXPECT_EQ(host.findChild<QLabel*>(QStringLiteral("textBrowser"))->parentWidget(), &host);
    EXPECT_TRUE(root->findChildren<QWidget*>().isEmpty());
    // The style rules have to come along, since the widgets no longer sit below the root they were
    // loaded with.
    EXPECT_TRUE(host.styleSheet().contains(QStringLiteral("#frame")));
}

// With no glow and no shadow the button is a plain push button.
TEST(QXPushButton, WithoutEffectsItPaintsLikeAPlainButton) {
    const QString style = QStringLiteral("background:#335; color:#fc4; border:none;");
    QXPushButton custom;
    QPushButton plain;
    // Both buttons get the same style, text and size, so a differing pixel can only come from the
    // custom class.
    for (QPushButton* b : {static_cast<QPushButton*>(&custom), &plain}) {
        b->setStyleSheet(style);
        b->setText(QStringLiteral("Install"));
        b->resize(120, 32);
    }
    EXPECT_EQ(Grab(&custom), Grab(&plain));
    EXPECT_EQ(custom.focusPolicy(), Qt::NoFocus);
}

TEST(QXPushButton, TextShrinksFromThePointSizeUntilItFitsTheDrawableArea) {
    struct Case {
        // At 60 pixels the text can be shrunk until it fits. At 1 pixel it cannot, and the search
        // has to stop at size 1, because QFont accepts no pixel size of 0.
        int areaWidth;
        bool atLeastOnePixel;
    } cases[] = {{60, false}, {1, true}};
    for (const Case& c : cases) {
        QXPushButton button;
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSize(18);  // 24 px at 96 dpi
        button.setFont(font);
        button.resize(200, 40);
        button.setText(QStringLiteral("INSTALL NOW"));
        // A glow makes the button draw its text itself instead of leaving that to QPushButton.
        button.setGlowOpacity(0.5);
        button.setProperty("drawableArea", QRect(10, 5, c.areaWidth, 30));
        (void)Grab(&button);
        EXPECT_EQ(button.DrawnText(), QStringLiteral("INSTALL NOW"));
        // Painting has moved the text out of the base class, which therefore has none left to draw
        // a second time.
        EXPECT_TRUE(button.text().isEmpty());
        const int pixels = button.DrawnFont().pixelSize();
        EXPECT_GE(pixels, 1);
        // 18 pt at 96 dpi is 18 * 96 / 72 = 24 px, so a smaller size proves that the text was
        // shrunk.
        EXPECT_LT(pixels, 24);
        if (c.atLeastOnePixel) {
            EXPECT_EQ(pixels, 1);
        } else {
            EXPECT_LE(QFontMetrics(button.DrawnFont()).boundingRect(button.DrawnText()).width(), c.areaWidth);
            EXPECT_GT(QFontMetrics(button.DrawnFont()).horizontalAdvance(QStringLiteral("W")), 3);
        }
        button.setText(QStringLiteral("PLAY"));  // a new text is taken on the next paint
        (void)Grab(&button);
        EXPECT_EQ(button.DrawnText(), QStringLiteral("PLAY"));
    }
}

TEST(QXPushButton, TheDrawableAreaIsTheHitAreaAndOnlyLeftReleasesClick) {
    QXPushButton button;
    button.resize(100, 40);
    button.setProperty("drawableArea", QRect(20, 10, 60, 20));
    button.show();
    QSignalSpy clicks(&button, &QPushButton::clicked);
    Release(&button, QPoint(5, 5), Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 0);
    // QRect counts its last pixel: 20 + 60 - 1 = 79 and 10 + 20 - 1 = 29, so this is the outermost
    // point that still hits.
    Release(&button, QPoint(79, 29), Qt::LeftButton);  // the edges belong to the area
    EXPECT_EQ(clicks.count(), 1);
    Release(&button, QPoint(50, 20), Qt::RightButton);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_FALSE(button.isDown());
}

TEST(QXTranslator, UpperCasesOnlyWhatIsAskedForInAllCaps) {
    QXTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(LAUNCHER_UI_TEST_CATALOGUE)));
    // Upper-casing follows the selected locale: Turkish rules turn i into İ, where the default
    // rules would give a plain I.
    Aurelis::CurrentUiContext().selectedLocale = QStringLiteral("trTR");
    EXPECT_EQ(translator.translate("Test", "Install", "allcaps"), QString::fromUtf8("KURULUMU İNDİR"));
    EXPECT_EQ(translator.translate("Test", "Plain"), QStringLiteral("indir"));
    // An empty result is how a QTranslator reports a missing entry, which lets Qt go on to other
    // translators or the source text.
    EXPECT_TRUE(translator.translate("Test", "Missing", "allcaps").isEmpty());
    Aurelis::CurrentUiContext().selectedLocale = QStringLiteral("enUS");
}

TEST(QXWebView, LinksWithoutSchemeArePagesOfTheLaunchersResources) {
    EXPECT_EQ(QXWebView::ResolvedUrl(QUrl(QStringLiteral("/news/index.html"))).toString(),
              QStringLiteral("qrc:/news/index.html"));
    EXPECT_EQ(QXWebView::ResolvedUrl(QUrl(QStringLiteral("https://example.test/n"))).toString(),
              QStringLiteral("https://example.test/n"));
}

TEST(QTransparentLabel, FadesItsImageAndPaintsNothingAfterAFailedLoad) {
    QTransparentLabel label;
    label.loadImage(QStringLiteral(":/TestSkin/images/lead.png"));
    label.setOpacity(0.5);
    QImage faded = label.pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32);
    // Half of the full alpha 255 is 127.5, which is cut to 127.
    EXPECT_EQ(qAlpha(faded.pixel(3, 3)), 127);

    QWidget background;
    background.setStyleSheet(QStringLiteral("background:#123456;"));
    background.resize(80, 30);
    QTransparentLabel* failed = new QTransparentLabel(&background);
    // The text is set before the load that fails, so a label that still painted it would show up
    // against the background.
    failed->setText(QStringLiteral("visible?"));
    failed->resize(80, 30);
    failed->loadImage(QStringLiteral(":/TestSkin/no-such.png"));
    QImage shot = Grab(&background);
    // Samples every seventh pixel of the middle row, where a line of text would run.
    for (int x = 0; x < shot.width(); x += 7) EXPECT_EQ(shot.pixel(x, 15), qRgb(0x12, 0x34, 0x56)) << x;
}

TEST(QTransparentLabel, BalancedTextKeepsItsLineCount) {
    const QFont font = QApplication::font();
    const int flags = Qt::AlignCenter | Qt::TextWordWrap | Qt::TextJustificationForced;
    const QRect area(0, 0, 300, 100);
    // A single line can be narrowed to about its own width, and the result stays centred in the
    // area: a width of 60 would put left at (300 - 60) / 2 = 120.
    const QRect oneLine = QTransparentLabel::BalanceTextRect(area, QStringLiteral("Short"), font, flags);
    const int width = QFontMetrics(font).boundingRect(area, flags, QStringLiteral("Short")).width();
    EXPECT_GE(oneLine.width(), width + 3);  // the text may fit a pixel less than its bound
    EXPECT_LE(oneLine.width(), width + 4);
    EXPECT_EQ(oneLine.left(), (300 - oneLine.width()) / 2);
    EXPECT_EQ(QFontMetrics(font).boundingRect(oneLine, flags, QStringLiteral("Short")).height(),
              QFontMetrics(font).boundingRect(area, flags, QStringLiteral("Short")).height());

    const QString two = QStringLiteral("A long slide text that wraps onto two lines in this label for sure");
    const QRect wide = QFontMetrics(font).boundingRect(area, flags, two);
    const QRect balanced = QTransparentLabel::BalanceTextRect(area, two, font, flags);
    // Two lines can share the words more evenly in a narrower rectangle; the equal height below
    // shows that no third line appeared.
    EXPECT_LT(balanced.width(), wide.width());
    EXPECT_EQ(QFontMetrics(font).boundingRect(balanced, flags, two).height(), wide.height());
    EXPECT_EQ(QTransparentLabel::BalanceTextRect(area, QString(), font, flags), area);
}

#include "WidgetsTest.moc"
