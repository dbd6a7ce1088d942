/*
 * Checks the install, reinstall and options screens by pressing their keys and buttons and
 * watching the signals they emit. ScreenTest fills the shared UiContext with a product, folder,
 * size and languages before each test and empties it afterwards. SpinUntil keeps the event loop
 * turning while the web view loads the licence, and ShowLoaded builds on it. On the options
 * screen, accepting leads to an InstallTicket passed by pointer through a signal, and the test
 * that receives it has to delete it.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>
#include <QWebFrame>
#include <QWebPage>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Launcher/App/Progress/MetaTypes.h"
#include "Launcher/Ui/Dialogs/Prompt.h"
#include "Launcher/Ui/Screens/OptionsScreen.h"
#include "Launcher/Ui/Screens/WelcomeScreens.h"
#include "Launcher/Ui/Support/UiContext.h"
#include "Launcher/Ui/Widgets/QXPushButton.h"
#include "Launcher/Ui/Widgets/QXWebView.h"

// Lets value<Aurelis::InstallTicket*>() take the pointer out of a spy's arguments. The macro
// specialises a Qt template and so must stand outside any other namespace.
Q_DECLARE_METATYPE(Aurelis::InstallTicket*)

namespace {

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The spies name the signal as a string, so Qt must be able to find the pointer type under
        // exactly this name. Registering it again for each test does no harm.
        qRegisterMetaType<Aurelis::InstallTicket*>("Aurelis::InstallTicket*");
        Aurelis::UiContext& context = Aurelis::CurrentUiContext();
        // Every test starts with the licence unread; a screen built after it was read offers
        // Accept at once.
        context.eulaRead = false;
        context.productTitle = QStringLiteral("Realm of Embers");
        context.productCode = QStringLiteral("roe");
        context.installFolder = "/games/Realm of Embers";
        context.installFolderName = QStringLiteral("Realm of Embers");
        context.requiredSpace = 7654321000LL;
        context.selectedLocaleCode = "enUS";
        context.offeredLanguages = {"enUS", "deDE"};
        context.chosenLanguages = {"enUS", "deDE"};
    }
    void TearDown() override { Aurelis::CurrentUiContext() = Aurelis::UiContext(); }

    template <typename T>
    static T* Child(QWidget& screen, const char* name) {
        return screen.findChild<T*>(QLatin1String(name));
    }
    static void Key(QWidget* target, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
    }
    // Returns the milliseconds spent, so it serves both as a wait and as a measurement. It does
    // not report a timeout itself: the caller sees a result of at least ms or checks the condition
    // again.
    template <typename Condition>
    static qint64 SpinUntil(Condition condition, int ms) {
        QElapsedTimer timer;
        timer.start();
        while (!condition() && timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
        return timer.elapsed();
    }
    static QWebFrame* Eula(QWidget& screen) { return Child<QXWebView>(screen, "eulaBrowser")->page()->mainFrame(); }
    // The screen's licence is on screen and laid out.
    static void ShowLoaded(OptionsScreen& screen) {
        screen.show();
        // A height above zero means that the page has content. The condition in the next call is
        // never true, so it simply runs events for a further 250 ms while the layout settles.
        SpinUntil([&screen] { return Eula(screen)->contentsSize().height() > 0; }, 5000);
        SpinUntil([] { return false; }, 250);
    }
};

}  // namespace

TEST_F(ScreenTest, ReturnInstallsOnceAndASetupErrorAllowsAnotherTry) {
    InstallScreen screen;
    QSignalSpy installs(&screen, SIGNAL(userRequestedInstall()));
    // Return and Enter are different keys that both start the install. The second press is ignored
    // because the first request is still open, and the setup error below clears that state.
    Key(&screen, Qt::Key_Return);
    Key(&screen, Qt::Key_Enter);
    EXPECT_EQ(installs.count(), 1);
    EXPECT_FALSE(Child<QXPushButton>(screen, "installButton")->isEnabled());
    screen.onInstallSetupError();
    Key(&screen, Qt::Key_Return);
    EXPECT_EQ(installs.count(), 2);
    QSignalSpy exits(&screen, SIGNAL(userRequestedExit()));
    Child<QXPushButton>(screen, "exitButton")->click();
    EXPECT_EQ(exits.count(), 1);
    QSignalSpy approved(&screen, SIGNAL(exitApproved()));
    screen.requestExit();
    EXPECT_EQ(approved.count(), 1);
}

TEST_F(ScreenTest, PlayIsDisabledBeforeThePlayRequestGoesOut) {
    ReinstallScreen screen;
    QXPushButton* play = Child<QXPushButton>(screen, "playButton");
    EXPECT_TRUE(Child<QXPushButton>(screen, "installButton")->isHidden());
    // Starts as true so that the test also fails if the signal never arrives. The lambda runs
    // during the emission and therefore sees the button as a receiver would.
    bool enabledWhenAsked = true;
    QObject::connect(&screen, &ReinstallScreen::userRequestedPlay, [&] { enabledWhenAsked = play->isEnabled(); });
    Key(&screen, Qt::Key_Return);
    EXPECT_FALSE(enabledWhenAsked);
}

TEST_F(ScreenTest, ScrollingTheLicenceToItsEndEnablesAcceptWithinATenthOfASecond) {
    {
        OptionsScreen screen;
        ShowLoaded(screen);
        QXPushButton* accept = Child<QXPushButton>(screen, "acceptEulaButton");
        // The licence must be longer than its view, or Accept would be enabled without any
        // scrolling.
        ASSERT_GT(Eula(screen)->scrollBarMaximum(Qt::Vertical), 0);
        EXPECT_FALSE(accept->isEnabled());
        EXPECT_FALSE(Child<QLabel>(screen, "agreeLabel")->text().isEmpty());
        Eula(screen)->setScrollBarValue(Qt::Vertical, Eula(screen)->scrollBarMaximum(Qt::Vertical));
        // The limit of 150 ms leaves some slack over a tenth of a second; a wait that runs out
        // returns at least 2000 and fails.
        EXPECT_LE(SpinUntil([accept] { return accept->isEnabled(); }, 2000), 150);
        EXPECT_TRUE(Child<QLabel>(screen, "agreeLabel")->text().isEmpty());  // no hint left to scroll
        // The context asks for 7654321000 bytes, which is 7.654 GB in units of 10^9 and is rounded
        // up, so the space is not understated.
        EXPECT_EQ(Child<QLabel>(screen, "spaceRequiredLabel")->text(), QStringLiteral("7.66GB required"));
        EXPECT_EQ(Child<QLineEdit>(screen, "installLanguagesLineEdit")->text(),
                  QStringLiteral("English (United States), Deutsch"));
    }
    OptionsScreen second;  // the licence was read in this run
    EXPECT_TRUE(Child<QXPushButton>(second, "acceptEulaButton")->isEnabled());
    EXPECT_TRUE(Child<QLabel>(second, "agreeLabel")->text().isEmpty());
}

TEST_F(ScreenTest, AnInstallFolderLongerThanItsFieldShowsItsStart) {
    const std::string folder = "/home/player/Games/Publisher/Installed Products/Realm of Embers/Retail/Realm of Embers";
    Aurelis::CurrentUiContext().installFolder = folder;
    OptionsScreen screen;
    QLineEdit* field = Child<QLineEdit>(screen, "installLocationLineEdit");
    // Without this the test would prove nothing, as a text that fits shows its start wherever the
    // cursor is.
    ASSERT_GT(field->fontMetrics().horizontalAdvance(field->text()), field->width());
    EXPECT_EQ(field->text().toStdString(), folder);
    // QLineEdit scrolls to its cursor, and setting a text leaves the cursor at the end, so it has
    // to be moved back to 0.
    EXPECT_EQ(field->cursorPosition(), 0);
}

TEST_F(ScreenTest, ALicenceThatFitsEnablesAcceptAtOnce) {
    // The German licence has to fit its view without scrolling. Offering a single language also
    // leaves nothing to change, which hides the button checked below.
    Aurelis::CurrentUiContext().selectedLocaleCode = "deDE";
    Aurelis::CurrentUiContext().offeredLanguages = {"deDE"};
    OptionsScreen screen;
    ShowLoaded(screen);
    EXPECT_TRUE(Child<QXPushButton>(screen, "acceptEulaButton")->isEnabled());
    EXPECT_TRUE(Child<QLabel>(screen, "agreeLabel")->text().isEmpty());
    EXPECT_TRUE(Child<QXPushButton>(screen, "changeLanguagesButton")->isHidden());
}

TEST_F(ScreenTest, AcceptDuringAFolderCheckSendsExactlyOneTicketOnceItPasses) {
    OptionsScreen screen;
    QSignalSpy tickets(&screen, SIGNAL(installTicketSubmitted(Aurelis::InstallTicket*)));
    QSignalSpy folders(&screen, SIGNAL(installFolderUpdated(std::string)));
    // The folder chooser answers with a folder of its own.
    QTimer answer;
    // The slot called below stays in the chooser until it closes, so this repeating timer answers
    // from inside. With the name field cleared, the directory itself is the choice. Accept is
    // queued so that it runs after this handler has returned. A message box means the choice was
    // refused: it fails the test and is closed, so the run does not hang.
    QObject::connect(&answer, &QTimer::timeout, [] {
        QWidget* modal = QApplication::activeModalWidget();
        if (QFileDialog* chooser = qobject_cast<QFileDialog*>(modal)) {
            chooser->setDirectory(QStringLiteral("/tmp"));
            if (QLineEdit* name = chooser->findChild<QLineEdit*>()) name->clear();
            QMetaObject::invokeMethod(chooser, "accept", Qt::QueuedConnection);
        } else if (QMessageBox* box = qobject_cast<QMessageBox*>(modal)) {
            ADD_FAILURE() << box->text().toStdString();
            box->done(0);
        }
    });
    answer.start(150);
    QMetaObject::invokeMethod(&screen, "on_changeFolderButton_clicked");
    ASSERT_EQ(folders.count(), 1);
    // The product's folder name is appended to the directory the player picked.
    EXPECT_EQ(folders.at(0).at(0).value<std::string>(), "/tmp/Realm of Embers");
    // The new folder has not been confirmed yet, so the acceptance is only remembered;
    // onInstallModifyOk then sends the ticket.
    QMetaObject::invokeMethod(&screen, "on_acceptEulaButton_clicked");
    EXPECT_EQ(tickets.count(), 0);
    screen.onInstallModifyOk();
    ASSERT_EQ(tickets.count(), 1);
    // The spy keeps only the raw pointer, so ownership of the ticket is taken here.
    std::unique_ptr<Aurelis::InstallTicket> ticket(tickets.at(0).at(0).value<Aurelis::InstallTicket*>());
    EXPECT_EQ(ticket->productCode, QStringLiteral("roe"));
    EXPECT_EQ(ticket->targetDirectory, QStringLiteral("/tmp/Realm of Embers"));
    screen.onInstallModifyOk();  // a late answer sends nothing more
    EXPECT_EQ(tickets.count(), 1);
}

TEST_F(ScreenTest, AFolderThatExistsIsReplacedOnlyWhenThePlayerAgrees) {
    OptionsScreen screen;
    QSignalSpy tickets(&screen, SIGNAL(installTicketSubmitted(Aurelis::InstallTicket*)));
    auto answer = [](bool yes) {
        QTimer::singleShot(100, [yes] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (Prompt* prompt = qobject_cast<Prompt*>(w))
                    if (prompt->isVisible()) yes ? prompt->accept() : prompt->reject();
        });
    };
    // The timer must be set before the failure is reported, because that call waits for the
    // player's answer.
    answer(true);
    // Code 805 stands for a folder that already exists. Agreeing records the permission in the
    // context and submits a new ticket, which this test deletes itself.
    screen.onInstallTicketFailed(805, "/games/Realm of Embers");
    EXPECT_EQ(tickets.count(), 1);
    EXPECT_TRUE(Aurelis::CurrentUiContext().replaceExistingFolder);
    delete tickets.at(0).at(0).value<Aurelis::InstallTicket*>();

    QString shown;
    QTimer::singleShot(100, [&shown] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (Prompt* prompt = qobject_cast<Prompt*>(w))
                if (prompt->isVisible()) {
                    // The text is read before accepting, while the prompt still exists.
                    shown = prompt->findChild<QLabel*>(QStringLiteral("textBrowser"))->text();
                    prompt->accept();
                }
    });
    // A code without its own message gives the general text and must not submit another ticket,
    // even though the prompt is accepted.
    screen.onInstallTicketFailed(999, "/x");
    EXPECT_EQ(shown, QStringLiteral("Could not install.\nInvalid installation options. Please try again."));
    EXPECT_EQ(tickets.count(), 1);
}
