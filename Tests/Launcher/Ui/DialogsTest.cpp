/*
 * Builds the launcher's relaunch, minimum specification, connection, language and message dialogs
 * and checks their texts, layout and result codes. The fixture fills the process-wide UI context
 * before each test and clears it afterwards, so the dialogs see a made-up product instead of a
 * real one. A test finds child widgets by object name, reads them directly, and where closing
 * matters runs the dialog through a helper that presses something from a timer and returns the
 * dialog's result. A result of -1 there means the dialog was still open when its time ran out.
 */
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Launcher/Ui/Dialogs/ConnectionInfoDialog.h"
#include "Launcher/Ui/Dialogs/LanguageSelectionDialog.h"
#include "Launcher/Ui/Dialogs/Prompt.h"
#include "Launcher/Ui/Dialogs/RelaunchDialog.h"
#include "Launcher/Ui/Support/UiContext.h"
#include "Launcher/Ui/Widgets/QXPushButton.h"
#include "Support/TestSupport.h"

namespace {

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        Aurelis::UiContext& context = Aurelis::CurrentUiContext();
        context.mainWindow = &m_main;
        context.productTitle = QStringLiteral("Realm of Embers");
        // The prefix is read at each call, not when the context is set, so a test can change
        // m_prefix to play a language switch.
        context.minimumSpecText = [this](const QString& key) { return m_prefix + key; };
        context.productUrl = [](int index) {
            return index == 0 ? QStringLiteral("https://example.test/requirements") : QString();
        };
    }
    // The context outlives the fixture, while its main window pointer and spec text callback refer
    // into the fixture. Resetting it keeps the next test from reaching a destroyed object.
    void TearDown() override { Aurelis::CurrentUiContext() = Aurelis::UiContext(); }

    // Searches all descendants by type and object name and gives null when none match. Many
    // callers use the result unchecked, so renaming a widget in a dialog crashes its test rather
    // than failing an expectation.
    template <typename T>
    static T* Child(QWidget& dialog, const char* name) {
        return dialog.findChild<T*>(QLatin1String(name));
    }
    // sendEvent delivers before it returns, which is why the event can live on the stack.
    static void Key(QWidget* target, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
    }
    // Runs the dialog modally; the action runs once it is up, and a dialog
    // that does not close ends with -1.
    template <typename Action>
    static int Exec(QDialog& dialog, Action action) {
        QTimer::singleShot(50, &dialog, action);
        // Both timers are set before exec() blocks, and they fire inside its event loop. The
        // visibility check leaves alone a dialog the action has already closed.
        QTimer::singleShot(1500, &dialog, [&dialog] {
            if (dialog.isVisible()) dialog.done(-1);
        });
        return dialog.exec();
    }

    // Parent of several dialogs. Those are locals of the test body and die before this member, so
    // the parent never deletes them itself.
    QWidget m_main;
    QString m_prefix = QStringLiteral("en:");
};

}  // namespace

TEST_F(DialogTest, TheCriticalRelaunchFormHasOneButtonAndIgnoresEscape) {
    RelaunchDialog dialog(&m_main);
    dialog.setCritical(true);
    // The form is read before it is shown, so visibility is tested with isHidden(): isVisible()
    // would be false for every child at this point.
    EXPECT_EQ(Child<QLabel>(dialog, "titleBar")->text(), QStringLiteral("Update Required"));
    EXPECT_EQ(Child<QXPushButton>(dialog, "relaunchButton")->text(), QStringLiteral("Restart Launcher"));
    EXPECT_TRUE(Child<QXPushButton>(dialog, "skipButton")->isHidden());
    EXPECT_FALSE(Child<QLabel>(dialog, "criticalText")->isHidden());
    EXPECT_TRUE(Child<QLabel>(dialog, "criticalText")->text().contains(QStringLiteral("Realm of Embers")));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Update Required"));
    // Here -1 is the wanted result: Escape was delivered and the dialog stayed up until the time
    // limit.
    EXPECT_EQ(Exec(dialog, [&dialog] { Key(&dialog, Qt::Key_Escape); }), -1);

    // The same dialog is switched back, so the title, button text and hidden parts must all be
    // undone, not just set once.
    dialog.setCritical(false);
    EXPECT_EQ(Child<QLabel>(dialog, "titleBar")->text(), QStringLiteral("Update Available"));
    EXPECT_EQ(Child<QXPushButton>(dialog, "relaunchButton")->text(), QStringLiteral("Restart"));
    EXPECT_FALSE(Child<QXPushButton>(dialog, "skipButton")->isHidden());
    EXPECT_TRUE(Child<QLabel>(dialog, "criticalText")->isHidden());
    EXPECT_EQ(Exec(dialog, [&dialog] { Child<QXPushButton>(dialog, "skipButton")->click(); }), QDialog::Rejected);
    EXPECT_EQ(Exec(dialog, [&dialog] { Child<QXPushButton>(dialog, "relaunchButton")->click(); }), QDialog::Accepted);
}

TEST_F(DialogTest, SpecificationLinesReadNewestFirstAndFollowTheLanguage) {
    MinimumSpecificationsDialog dialog(true);
    for (const char* key : {"A", "B", "C"}) dialog.addSpecification(QLatin1String(key));
    QVBoxLayout* layout = Child<QVBoxLayout>(dialog, "errorLayout");
    ASSERT_TRUE(layout);
    std::vector<QString> lines;
    // Item 0 of the layout is skipped; the specification lines start at index 1. Adding A, B, C
    // must read C, B, A from there.
    for (int i = 1; i <= 3; ++i) lines.push_back(qobject_cast<QLabel*>(layout->itemAt(i)->widget())->text());
    EXPECT_EQ(lines, (std::vector<QString>{QStringLiteral("en:C"), QStringLiteral("en:B"), QStringLiteral("en:A")}));
    EXPECT_EQ(Child<QLabel>(dialog, "titleBar")->text(), QStringLiteral("Below Minimum Specifications"));
    EXPECT_FALSE(Child<QLabel>(dialog, "requiredLabel")->isHidden());

    // The dialog has to ask for its texts again by key: the line added as C turns from en:C into
    // de:C. The label is fetched anew from the layout, so the check holds even if the dialog
    // replaces its labels.
    m_prefix = QStringLiteral("de:");
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&dialog, &change);
    QApplication::processEvents();
    EXPECT_EQ(qobject_cast<QLabel*>(layout->itemAt(1)->widget())->text(), QStringLiteral("de:C"));

    MinimumSpecificationsDialog unplayable(false);
    EXPECT_EQ(Child<QLabel>(unplayable, "titleBar")->text(), QStringLiteral("Cannot Play"));
    EXPECT_TRUE(Child<QLabel>(unplayable, "requiredLabel")->isHidden());
}

TEST_F(DialogTest, MoreInformationOpensTheRequirementsPageAndStaysOpen) {
    TestSupport::TempDir dir;
    const std::string tool = dir / "opener.sh";
    const std::string record = dir / "opened.txt";
    std::ofstream(tool) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record << "'\n";
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    TestSupport::ScopedEnv opener("TARNWELL_OPEN_URL_TOOL", tool.c_str());
    MinimumSpecificationsDialog dialog(true);
    // The dialog must survive the click, hence -1. The wait until the time limit also gives the
    // script time to write its record.
    EXPECT_EQ(Exec(dialog, [&dialog] { Child<QXPushButton>(dialog, "moreInfoButton")->click(); }), -1);
    EXPECT_EQ(TestSupport::ReadText(record), "https://example.test/requirements\n");
    EXPECT_EQ(Exec(dialog, [&dialog] { Child<QXPushButton>(dialog, "okButton")->click(); }), QDialog::Accepted);
}

TEST_F(DialogTest, ConnectionFiguresFillTheirLines) {
    ConnectionInfoDialog dialog(&m_main);
    auto line = [&dialog](const char* name) { return Child<QLabel>(dialog, name)->text(); };
    const QString n = QStringLiteral("<span style=\"color:#ffd27f\">");
    ConnectionInfo info;
    info.total = 2000000;
    // The completed amount comes from the fraction, not from the downloaded count: 0.5 of 2000000
    // is 1000000, shown as 1.00MB. Units are decimal, so 250000 reads 250KB.
    info.completed = 0.5;
    info.downloaded = 1500;
    info.downloadRate = 250000;
    info.localAddress = QStringLiteral("192.168.1.20");
    info.p2pDownloaded = 700000;
    info.uploadRate = 0;
    dialog.SetInfo(info);
    EXPECT_EQ(line("completed"), QStringLiteral("Completed: ") + n + QStringLiteral("1.00MB</span> of ") + n +
                                     QStringLiteral("2.00MB</span> (50%)"));
    EXPECT_EQ(line("download_rate"), QStringLiteral("Download Rate: ") + n + QStringLiteral("250KB</span>/s"));
    EXPECT_EQ(line("local_address"), QStringLiteral("Local Address: 192.168.1.20"));
    EXPECT_EQ(line("public_address"), QStringLiteral("Public Address: ---"));
    EXPECT_EQ(line("p2p_downloaded"), QStringLiteral("P2P Downloaded: ") + n + QStringLiteral("700KB</span>"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Connection Information"));

    // An error wins even with a total set; without one, a total of 0 means nothing is being
    // downloaded.
    struct Case {
        bool error;
        std::int64_t total;
        const char* message;
    } cases[] = {{true, 2000000, "Couldn't get download connection information."},
                 {false, 0, "There is no download in progress."}};
    for (const Case& c : cases) {
        ConnectionInfo other;
        other.error = c.error;
        other.total = c.total;
        // The dialog still holds the figures from above, so the empty lines prove that old values
        // are cleared and only the message remains.
        dialog.SetInfo(other);
        EXPECT_EQ(line("completed"), QLatin1String(c.message));
        for (const char* name : {"downloaded", "local_address", "upload_rate"}) EXPECT_TRUE(line(name).isEmpty());
    }
}

TEST_F(DialogTest, LanguagesFillTwoColumnsAndLockedChoicesComeFirst) {
    const std::vector<std::string> offered = {"enUS", "deDE", "frFR", "esES", "itIT"};
    LanguageSelectionDialog dialog(&m_main, {"frFR"}, offered, {"itIT", "frFR"});
    QGridLayout* grid = Child<QGridLayout>(dialog, "languageGrid");
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->count(), 5);
    // Gives null for an empty cell, which lets the test check that the grid ends where it should.
    auto at = [grid](int row, int column) {
        QLayoutItem* item = grid->itemAtPosition(row, column);
        return item ? qobject_cast<QCheckBox*>(item->widget()) : nullptr;
    };
    // Boxes fill row by row in the offered order: index i sits at row i / 2, column i % 2. The
    // fifth language, index 4, lands at (2, 0) and leaves (2, 1) empty.
    ASSERT_TRUE(at(2, 0));
    EXPECT_EQ(at(2, 0)->property("localestr").toString(), QStringLiteral("itIT"));
    EXPECT_FALSE(at(2, 1));
    EXPECT_EQ(at(0, 1)->property("localestr").toString(), QStringLiteral("deDE"));
    EXPECT_EQ(grid->rowMinimumHeight(1), 35);
    // French is in both the second and the last argument; it shows ticked and cannot be unticked.
    QCheckBox* french = at(1, 0);
    EXPECT_FALSE(french->isEnabled());
    EXPECT_TRUE(french->isChecked());
    EXPECT_TRUE(at(0, 0)->text().contains(QStringLiteral("English")));

    std::vector<std::string> chosen;
    dialog.GetSelectedLocales(chosen);
    // frFR comes before itIT although the last argument names them the other way round.
    EXPECT_EQ(chosen, (std::vector<std::string>{"frFR", "itIT"}));
}

TEST_F(DialogTest, OkNeedsOneLanguageAndCancelAlwaysCloses) {
    LanguageSelectionDialog dialog(&m_main, {}, {"enUS", "deDE"}, {});
    // The refusal is a prompt of its own; answering it leaves the dialog up.
    auto pressOk = [&dialog] {
        // Set before the click, because a prompt running its own event loop would keep click()
        // from returning.
        QTimer::singleShot(100, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (Prompt* prompt = qobject_cast<Prompt*>(w))
                    if (prompt->isVisible()) prompt->accept();
        });
        Child<QXPushButton>(dialog, "okButton")->click();
    };
    EXPECT_EQ(Exec(dialog, pressOk), -1);
    // Still no language is ticked, so Cancel is not held to the rule that OK enforces.
    EXPECT_EQ(Exec(dialog, [&dialog] { Child<QXPushButton>(dialog, "cancelButton")->click(); }), QDialog::Rejected);
    Child<QCheckBox>(dialog, "")->setChecked(true);
    EXPECT_EQ(Exec(dialog, [&dialog] { Child<QXPushButton>(dialog, "okButton")->click(); }), QDialog::Accepted);
}

// An error prompt shows its whole message: a long unbroken key, a long
// sentence and a short one each wrap inside the label, which holds every
// line, and the buttons stay below the text.
TEST_F(DialogTest, APromptShowsItsWholeMessageInsideItsFrame) {
    const QString messages[] = {
        QStringLiteral("Ashen Vale: <UnableToInitializeStreaming> StreamingManifest::GetStreamingManifestContents "
                       "failed for /Users/Shared/Rallypoint/Games/Ashen Vale/Data_AV/PC/KVRs/enUS_Text.KVR"),
        QString(QStringLiteral("The disk is full. ")).repeated(30),
        QStringLiteral("Cancel the download?"),
    };
    for (const QString& message : messages) {
        Prompt prompt(message, Prompt::kOk);
        QLabel* text = Child<QLabel>(prompt, "textBrowser");
        QWidget* ok = Child<QWidget>(prompt, "yesButton");
        const QString shown = text->text();
        // The prompt may add zero-width spaces as places to break a long key. Apart from those the
        // text must be unchanged.
        EXPECT_EQ(QString(shown).remove(QChar(0x200B)), message);
        const QFontMetrics metrics(text->font());
        // Measures the shown text, break marks included, at the label's width with no real height
        // limit. Wrapping happens only between words, so a piece that cannot break makes the
        // needed width exceed the label's. The prompt is never shown, so its sizes must already be
        // settled by its constructor.
        const QRect needed = metrics.boundingRect(QRect(0, 0, text->width(), INT_MAX), Qt::TextWordWrap, shown);
        EXPECT_LE(needed.width(), text->width()) << message.toStdString();
        EXPECT_LE(needed.height(), text->height()) << message.toStdString();
        EXPECT_GE(ok->y(), text->geometry().bottom()) << message.toStdString();
        EXPECT_LE(ok->geometry().bottom(), prompt.height()) << message.toStdString();
    }
}
