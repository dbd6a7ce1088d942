#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include "Launcher/Ui/Dialogs/Prompt.h"
#include "Launcher/Ui/Support/UiContext.h"
#include "Launcher/Ui/Support/UiText.h"
#include "Launcher/Ui/Widgets/QXPushButton.h"

namespace {

// Counts only M pressed together with Control, so a plain M that arrived here would leave the
// count unchanged.
class MainWindowStandIn : public QWidget {
public:
    int controlM = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_M && (event->modifiers() & Qt::ControlModifier)) ++controlM;
    }
};

class PromptTest : public ::testing::Test {
protected:
    void SetUp() override {
        Aurelis::CurrentUiContext().mainWindow = &m_main;
        Aurelis::CurrentUiContext().productTitle = QStringLiteral("Realm of Embers");
    }
    // The pointer must not outlive m_main, which is destroyed with the fixture.
    void TearDown() override { Aurelis::CurrentUiContext().mainWindow = nullptr; }

    static QXPushButton* Button(Prompt& prompt, const char* name) {
        return prompt.findChild<QXPushButton*>(QLatin1String(name));
    }
    static void Key(QWidget* target, int key, Qt::KeyboardModifiers modifiers) {
        // sendEvent delivers at once and takes no ownership, so an event on the stack is enough.
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(target, &press);
    }
    // Runs the prompt modally and presses the key once it is up.
    static int ExecWithKey(Prompt& prompt, int key) {
        // The first timer fires inside exec. The second is a watchdog: if the key does not close
        // the prompt, it ends with -1, which is neither Accepted nor Rejected, so the test fails
        // instead of hanging. Both timers are tied to the prompt and die with it.
        QTimer::singleShot(50, &prompt, [&prompt, key] { Key(&prompt, key, Qt::NoModifier); });
        QTimer::singleShot(3000, &prompt, [&prompt] { prompt.done(-1); });
        return prompt.exec();
    }

    MainWindowStandIn m_main;
};

}  // namespace

TEST_F(PromptTest, ButtonCodesChooseTheButtonsAndTheirTexts) {
    // Code 3 asks Yes or No, 12 Ok or Cancel, and 4 shows Ok alone. With 4 the second button still
    // carries the text "No" but is hidden.
    struct Case {
        int code;
        bool yes, no;
        const char* yesText;
        const char* noText;
    } cases[] = {{3, true, true, "Yes", "No"}, {12, true, true, "Ok", "Cancel"}, {4, true, false, "Ok", "No"}};
    for (const Case& c : cases) {
        Prompt prompt(QStringLiteral("Continue?"), c.code);
        EXPECT_EQ(!Button(prompt, "yesButton")->isHidden(), c.yes) << c.code;
        EXPECT_EQ(!Button(prompt, "noButton")->isHidden(), c.no) << c.code;
        EXPECT_EQ(Button(prompt, "yesButton")->text(), QLatin1String(c.yesText)) << c.code;
        EXPECT_EQ(Button(prompt, "noButton")->text(), QLatin1String(c.noText)) << c.code;
        // The prompt was given no parent, so this shows that it takes the main window from the
        // context.
        EXPECT_EQ(prompt.parentWidget(), &m_main);
        EXPECT_EQ(prompt.windowTitle(), QStringLiteral("Realm of Embers"));
        EXPECT_TRUE(prompt.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(prompt.testAttribute(Qt::WA_TranslucentBackground));
    }
}

TEST_F(PromptTest, EscapeRejectsReturnAcceptsAndTheButtonsAnswer) {
    {
        Prompt prompt(QStringLiteral("Quit?"), 3);
        EXPECT_EQ(ExecWithKey(prompt, Qt::Key_Escape), QDialog::Rejected);
    }
    {
        Prompt prompt(QStringLiteral("Quit?"), 3);
        EXPECT_EQ(ExecWithKey(prompt, Qt::Key_Return), QDialog::Accepted);
    }
    Prompt yes(QStringLiteral("Quit?"), 12);
    QTimer::singleShot(50, &yes, [&yes] { Button(yes, "yesButton")->click(); });
    EXPECT_EQ(yes.exec(), QDialog::Accepted);
    Prompt no(QStringLiteral("Quit?"), 12);
    QTimer::singleShot(50, &no, [&no] { Button(no, "noButton")->click(); });
    EXPECT_EQ(no.exec(), QDialog::Rejected);
}

TEST_F(PromptTest, ControlCCopiesTheMessageAndNothingElseDoes) {
    Prompt prompt(QStringLiteral("The folder you selected cannot be used."), 4);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    // Control must be the only modifier: with Meta held as well, the text placed on the clipboard
    // beforehand has to survive.
    Key(&prompt, Qt::Key_C, Qt::ControlModifier | Qt::MetaModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    Key(&prompt, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("The folder you selected cannot be used."));
}

TEST_F(PromptTest, TheMuteShortcutReachesTheMainWindow) {
    Prompt prompt(QStringLiteral("Muted?"), 4);
    Key(&prompt, Qt::Key_M, Qt::ControlModifier);
    Key(&prompt, Qt::Key_M, Qt::NoModifier);
    EXPECT_EQ(m_main.controlM, 1);
}

TEST_F(PromptTest, ALanguageChangeRebuildsTheTextsOnceProcessed) {
    Prompt prompt(QStringLiteral("Install now?"), 12);
    QLabel* text = prompt.findChild<QLabel*>(QStringLiteral("textBrowser"));
    // Spoils the texts by hand, so the rebuild can be seen even though the language itself stays
    // the same.
    text->setText(QStringLiteral("stale"));
    Button(prompt, "yesButton")->setText(QStringLiteral("stale"));
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&prompt, &change);
    EXPECT_EQ(text->text(), QStringLiteral("stale"));  // posted, not yet run
    // Runs the posted rebuild, which restores the texts from the message and button code kept by
    // the prompt.
    QApplication::processEvents();
    EXPECT_EQ(text->text(), QStringLiteral("Install now?"));
    EXPECT_EQ(Button(prompt, "yesButton")->text(), QStringLiteral("Ok"));
}

TEST_F(PromptTest, ADialogLeftOffTheDesktopIsPulledBackUntil50PixelsShow) {
    Prompt prompt(QStringLiteral("Drag me"), 4);
    prompt.show();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // One position lies beyond the left edge, one beyond the right and one below the bottom. In
    // each the prompt starts wholly outside, so its overlap with the desktop is empty until it is
    // moved.
    struct Case {
        QPoint at;
    } cases[] = {{QPoint(-5000, 10)}, {QPoint(area.right() + 300, 10)}, {QPoint(10, area.bottom() + 400)}};
    for (const Case& c : cases) {
        prompt.move(c.at);
        Aurelis::KeepWidgetOnScreen(&prompt);
        const QRect visible = prompt.frameGeometry().intersected(area);
        EXPECT_GE(visible.width(), 50) << c.at.x() << "," << c.at.y();
        EXPECT_GE(visible.height(), 50) << c.at.x() << "," << c.at.y();
    }
    // A prompt that already shows enough of itself must not be moved at all.
    prompt.move(100, 100);
    Aurelis::KeepWidgetOnScreen(&prompt);
    EXPECT_EQ(prompt.pos(), QPoint(100, 100));
}

TEST_F(PromptTest, ALongMessageIsShortenedToItsLabel) {
    QString message;
    for (int i = 0; i < 60; ++i) message += QStringLiteral("Data required to install this game could not be found. ");
    Prompt prompt(message, 4);
    QLabel* text = prompt.findChild<QLabel*>(QStringLiteral("textBrowser"));
    // The label's own text is cut, not merely clipped when drawn, and it ends in the single
    // ellipsis character U+2026.
    EXPECT_LT(text->text().size(), message.size());
    EXPECT_TRUE(text->text().endsWith(QChar(0x2026)));
}
