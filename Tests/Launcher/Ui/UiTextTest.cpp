/*
 * Checks the helpers that prepare text for the launcher's widgets and the one that hands links to
 * an outside program. The locale tests steer them through the shared CurrentUiContext and finish
 * on enUS. Links go to a recording script named by an environment variable, and the layout test
 * works on widgets that are never shown.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVariant>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Launcher/App/Product/ProductRegistry.h"
#include "Launcher/Ui/Support/UiContext.h"
#include "Launcher/Ui/Support/UiText.h"
#include "Support/TestSupport.h"

// Turkish pairs i with dotted İ, so a plain upper-casing would give the wrong letter; under enUS
// the same word becomes INDIR.
TEST(UiText, TurkishUpperCaseKeepsTheDotOfI) {
    Aurelis::CurrentUiContext().selectedLocale = QStringLiteral("trTR");
    EXPECT_EQ(Aurelis::UpperCaseForLocale(QStringLiteral("indir")), QString::fromUtf8("İNDİR"));
    Aurelis::CurrentUiContext().selectedLocale = QStringLiteral("enUS");
    EXPECT_EQ(Aurelis::UpperCaseForLocale(QStringLiteral("indir")), QStringLiteral("INDIR"));
}

// The opener gets the URL as its one argument; other schemes never reach it.
TEST(UiText, OnlyWebAndMailLinksReachTheOpener) {
    TestSupport::TempDir dir;
    const std::string tool = dir / "opener.sh";
    const std::string record = dir / "opened.txt";
    {
        // The inner block closes the stream before the script is run: the text must be flushed,
        // and Linux refuses to execute a file still open for writing.
        std::ofstream script(tool);
        // One line per argument, so a URL split into several arguments would show as extra lines.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record << "'; done\n";
    }
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    TestSupport::ScopedEnv opener("TARNWELL_OPEN_URL_TOOL", tool.c_str());

    // The space must arrive as %20, while ? and ; must pass through as plain characters and not be
    // acted on by a shell.
    EXPECT_TRUE(Aurelis::OpenExternalUrl(QUrl(QStringLiteral("https://example.test/a b?x=1;y"))));
    EXPECT_TRUE(Aurelis::OpenExternalUrl(QUrl(QStringLiteral("mailto:help@example.test"))));
    for (const char* refused :
         {"file:///etc/passwd", "javascript:alert(1)", "qrc:/Prompt.ui", "smb://host/share", "-http://x"})
        EXPECT_FALSE(Aurelis::OpenExternalUrl(QUrl(QString::fromLatin1(refused)))) << refused;
    // An exact match also proves that the refused links left no line. The record is read without
    // waiting, so the script must have finished when OpenExternalUrl returns.
    EXPECT_EQ(TestSupport::ReadText(record), "https://example.test/a%20b?x=1;y\nmailto:help@example.test\n");
}

// Every language change rewrites the sheet as written, never an earlier rewrite.
TEST(UiText, LocaleRewritesStartFromTheWrittenSheet) {
    Aurelis::ProductRegistry::SetCurrentCode("ND");
    const QString written = "QLabel { font: 12px \"Eurostile\"; }";
    auto makeTree = [&](QWidget& top) {
        QLabel* label = new QLabel(&top);
        label->setStyleSheet(written);
        return label;
    };
    QWidget once;
    QLabel* onceLabel = makeTree(once);
    Aurelis::CurrentUiContext().selectedLocale = QStringLiteral("zhCN");
    Aurelis::ApplyLocaleStyleSheetRecursive(&once);
    // Were the rewrite to change nothing, the comparison after the loop would prove nothing.
    ASSERT_NE(onceLabel->styleSheet(), written);

    QWidget top;
    QLabel* label = makeTree(top);
    // Passing through koKR must leave no trace: the second zhCN sheet has to equal the one made in
    // a single step.
    for (const char* locale : {"zhCN", "koKR", "zhCN"}) {
        Aurelis::CurrentUiContext().selectedLocale = QString::fromLatin1(locale);
        Aurelis::ApplyLocaleStyleSheetRecursive(&top);
    }
    EXPECT_EQ(label->styleSheet(), onceLabel->styleSheet());
    Aurelis::CurrentUiContext().selectedLocale = QStringLiteral("enUS");
    Aurelis::ApplyLocaleStyleSheetRecursive(&top);
    EXPECT_EQ(label->styleSheet(), written);
    QWidget plain;
    Aurelis::ApplyLocaleStyleSheetRecursive(&plain);
    // A widget without a sheet of its own gets no saved original; an invalid variant means the
    // property was never set.
    EXPECT_FALSE(plain.property("original-styleSheet").isValid());
}

// A label's room is its row's width less the other widgets, spacing and its own margins.
TEST(UiText, LabelsWrapInsideTheRoomTheirRowLeaves) {
    QWidget row;
    row.resize(400, 100);
    QHBoxLayout* layout = new QHBoxLayout(&row);
    layout->setContentsMargins(10, 0, 10, 0);
    layout->setSpacing(5);
    QLabel* label = new QLabel(&row);
    QWidget* icon = new QWidget(&row);
    layout->addWidget(icon);
    layout->addWidget(label);
    // Sized by hand, as the row is never shown and laid out.
    icon->resize(50, 50);
    label->setProperty("margin", 3);
    // That is 319: both row margins take 20, icon and spacing 55, and the label's margin of 3
    // counts on both sides.
    EXPECT_EQ(Aurelis::GetLabelTextWidth(label), 400 - 20 - (50 + 5) - 6);

    label->setText("<b>rich text is left alone even when it is far too long for its row of the window</b>");
    const QString rich = label->text();
    Aurelis::WrapLabelText(label);
    EXPECT_EQ(label->text(), rich);
    const QString plain = QString("word ").repeated(60).trimmed();
    label->setText(plain);
    Aurelis::WrapLabelText(label);
    EXPECT_GT(label->text().count('\n'), 0);
    // Line breaks may only take the place of spaces, so turning them back must restore the text
    // with no word split or lost.
    EXPECT_EQ(label->text().replace('\n', ' '), plain);
}
