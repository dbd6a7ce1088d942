/*
 * Exercises ProgressScreen through its modes, exit question, impediment prompts and progress
 * records, and Slideshow through its navigation. The screen is driven by the calls a running
 * install would make, and the results are read from child widgets found by name, from signal spies
 * and from the prompts it opens. Prompts do not block here: the call that opens one returns, and
 * the test then answers it directly. Staged builds three-stage records that differ only in the
 * size of the second stage.
 */
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>

#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "Launcher/Ui/Dialogs/Prompt.h"
#include "Launcher/Ui/Progress/PulsingProgressBar.h"
#include "Launcher/Ui/Screens/ProgressScreen.h"
#include "Launcher/Ui/Screens/Slideshow.h"
#include "Launcher/Ui/Support/UiContext.h"
#include "Launcher/Ui/Widgets/QXPushButton.h"

namespace {

class ProgressScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        Aurelis::UiContext& context = Aurelis::CurrentUiContext();
        context.productTitle = QStringLiteral("Realm of Embers");
        context.productUrl = [](int index) {
            return index == 2 ? QStringLiteral("/TestSkin/news.html") : QStringLiteral("/TestSkin/news.html");
        };
    }
    void TearDown() override {
        // Prompts that were closed are deleted through deferred events, which need a running event
        // loop or this explicit call. They are flushed first, while the context is still filled.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Aurelis::CurrentUiContext() = Aurelis::UiContext();
    }
    static QString Status(ProgressScreen& screen) {
        return screen.findChild<QLabel*>(QStringLiteral("statusText"))->text();
    }
    static QWidget* Widget(ProgressScreen& screen, const char* name) {
        return screen.findChild<QWidget*>(QLatin1String(name));
    }
};

// The first stage is complete at 100 of 100 and the second has 10 done. Two calls with different
// arguments look like a download whose size changed midway.
Aurelis::UpdateProgressData Staged(std::int64_t second) {
    Aurelis::UpdateProgressData data;
    data.SetProgress(0.4);
    data.SetStage(0, 100, 100, 0, 0, 0.0);
    data.SetStage(1, second, 10, 0, 0, 0.3);
    data.SetStage(2, 300, 0, 0, 0, 0.6);
    return data;
}

}  // namespace

TEST_F(ProgressScreenTest, ModesSetTheStatusAndTheProgressBlock) {
    ProgressScreen screen(4);
    EXPECT_TRUE(Status(screen).isEmpty());
    EXPECT_TRUE(Widget(screen, "progressBarWidget")->isHidden());
    screen.setMode(5);
    EXPECT_TRUE(Widget(screen, "progressBarWidget")->isHidden());
    screen.setMode(7);
    EXPECT_FALSE(Widget(screen, "progressBarWidget")->isHidden());
    screen.setMode(11);
    EXPECT_EQ(Status(screen), QStringLiteral("Launching..."));

    ProgressScreen installing(1);
    EXPECT_EQ(Status(installing), QStringLiteral("Installing..."));
    PulsingProgressBar* bar = installing.findChild<PulsingProgressBar*>(QStringLiteral("progressBar"));
    // An empty range has no full position, so completing the install must set the maximum back to
    // 1000 before the value can reach it.
    bar->setRange(0, 0);
    installing.setMode(2);
    EXPECT_EQ(bar->maximum(), 1000);
    EXPECT_EQ(bar->value(), 1000);
    // A bar left empty by the last record is full once the install completed.
    ProgressScreen emptied(1);
    PulsingProgressBar* emptiedBar = emptied.findChild<PulsingProgressBar*>(QStringLiteral("progressBar"));
    emptiedBar->setRange(0, 1000);
    emptiedBar->setValue(0);
    emptied.setMode(2);
    EXPECT_EQ(emptiedBar->value(), 1000);
    EXPECT_EQ(emptied.findChild<QLabel*>(QStringLiteral("completionPercentageText"))->text(), QStringLiteral("100%"));
    // Mode 3 turns the bar red and disables Play, even on a screen that has already been through
    // the completed state.
    installing.setMode(3);
    EXPECT_EQ(bar->GetColor(), QStringLiteral("red"));
    EXPECT_FALSE(installing.findChild<QXPushButton*>(QStringLiteral("playButton"))->isEnabled());

    // Must be set before the screen is built, because the constructor's mode already chooses the
    // status text.
    Aurelis::CurrentUiContext().migration = true;
    ProgressScreen migrating(1);
    EXPECT_EQ(Status(migrating), QStringLiteral("Reconfiguring game files. Please wait."));
}

TEST_F(ProgressScreenTest, ExitIsConfirmedOnlyWhileInstallingOrOptimising) {
    ProgressScreen updating(7);
    // In mode 7 the approval comes within requestExit itself. In mode 1 it is held back until the
    // question has been accepted.
    QSignalSpy approvedAtOnce(&updating, SIGNAL(exitApproved()));
    updating.requestExit();
    EXPECT_EQ(approvedAtOnce.count(), 1);

    ProgressScreen installing(1);
    QSignalSpy approved(&installing, SIGNAL(exitApproved()));
    installing.requestExit();
    EXPECT_EQ(approved.count(), 0);
    Prompt* question = nullptr;
    // The prompt is not reachable through the screen here, so it is looked for among the visible
    // top-level windows.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (Prompt* p = qobject_cast<Prompt*>(w))
            if (p->isVisible()) question = p;
    ASSERT_TRUE(question);
    EXPECT_TRUE(question->findChild<QLabel*>(QStringLiteral("textBrowser"))
                    ->text()
                    .startsWith(QStringLiteral("Install not complete.")));
    question->accept();
    EXPECT_EQ(approved.count(), 1);
}

// The clock is the screen's own, so the ten seconds need no waiting.
TEST_F(ProgressScreenTest, AnImpedimentRepeatedSoonAfterAnOkIsNotAskedAgain) {
    // The prompt is accepted at second 1000. The same impediment at 1005 falls within the ten
    // seconds and stays silent, giving one prompt; at 1011 it is asked again, giving two.
    struct Case {
        std::uint32_t later;
        int prompts;
    } cases[] = {{5, 1}, {11, 2}};
    for (const Case& c : cases) {
        ProgressScreen screen(1);
        std::uint32_t now = 1000;
        screen.clock = [&now] { return now; };
        int shown = 0;
        // Both times are computed before the loop starts, so assigning to now inside it does not
        // shift the second one.
        for (std::uint32_t at : {now, now + c.later}) {
            now = at;
            screen.onUpdateImpeded(803);
            if (Prompt* prompt = screen.impedimentPrompt()) {
                ++shown;
                prompt->accept();  // Ok: the prompt goes once its signal is over
                EXPECT_EQ(screen.impedimentPrompt(), nullptr);
                // Deletes the accepted prompt now, so nothing of it is left when the second report
                // arrives.
                QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        }
        EXPECT_EQ(shown, c.prompts) << c.later << " s later";
    }
}

TEST_F(ProgressScreenTest, AnUnknownImpedimentHasOnlyOkWhichCancelsTheInstall) {
    ProgressScreen screen(1);
    QSignalSpy cancels(&screen, SIGNAL(userRequestedCancelInstall()));
    // A code without a text of its own offers no choice: the second button is hidden, and Ok gives
    // up the install instead of retrying.
    screen.onUpdateImpeded(4711);
    Prompt* prompt = screen.impedimentPrompt();
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(prompt->findChild<QXPushButton*>(QStringLiteral("noButton"))->isHidden());
    prompt->accept();
    EXPECT_EQ(cancels.count(), 1);
    // A known impediment that clears by itself takes its prompt away without counting as an
    // answer, so the number of cancels stays at one.
    screen.onUpdateImpeded(801);
    ASSERT_TRUE(screen.impedimentPrompt());
    screen.onUpdateNotImpeded();  // the download went on by itself
    EXPECT_EQ(screen.impedimentPrompt(), nullptr);
    EXPECT_EQ(cancels.count(), 1);
}

TEST_F(ProgressScreenTest, StagedProgressShowsThePanelAndChangedSizesRecalibrate) {
    ProgressScreen screen(1);
    screen.show();
    QWidget* art = Widget(screen, "updatingProgressBarArt");
    screen.onUpdateProgress(Staged(200));
    EXPECT_FALSE(art->isHidden());
    // Only the second stage grew, from 200 to 250. That is enough to hide the stage panel and
    // replace the status, since the earlier figures no longer hold.
    screen.onUpdateProgress(Staged(250));  // the sizes changed under the download
    EXPECT_EQ(Status(screen), QStringLiteral("Recalibrating..."));
    EXPECT_TRUE(art->isHidden());

    // A record with a single stage brings the status back to initialising, even after staged ones.
    Aurelis::UpdateProgressData single;
    single.SetProgress(0.5);
    single.SetStage(0, 1000, 500, 0, 0, 1.0);
    screen.onUpdateProgress(single);
    EXPECT_EQ(Status(screen), QStringLiteral("Initializing..."));
}

// An update's data all lies in its first stage: the status line names the
// download and then the files being updated, from the first staged record on.
TEST_F(ProgressScreenTest, AnUpdateNamesItsWorkInTheStatusWhileItRuns) {
    ProgressScreen screen(4);
    screen.show();
    screen.setMode(7);
    // The step from this one-stage record to the staged one below must not be taken for a change
    // of sizes, which would show the recalibrating text.
    Aurelis::UpdateProgressData single;  // before the sizes are known
    single.SetProgress(0.01);
    single.SetStage(0, 1000, 10, 0, 0, 1.0);
    screen.onUpdateProgress(single);
    Aurelis::UpdateProgressData update;
    update.SetProgress(0.2);
    // The arguments after the stage number are bytes in total, bytes done, files in total and
    // files done. With 1 of 4 MiB done the status names the download; once all 4 are there it
    // turns to the files, 2 of 5.
    update.SetStage(0, 4 << 20, 1 << 20, 5, 0, 0.0);
    update.SetStage(1, 0, 0, 0, 0, 1.0);
    update.SetStage(2, 0, 0, 0, 0, 1.0);
    screen.onUpdateProgress(update);
    EXPECT_TRUE(Status(screen).startsWith(QStringLiteral("TOTAL DOWNLOAD REMAINING: ")))
        << Status(screen).toStdString();
    update.SetProgress(0.9);
    update.SetStage(0, 4 << 20, 4 << 20, 5, 2, 0.0);
    screen.onUpdateProgress(update);
    EXPECT_EQ(Status(screen), QStringLiteral("UPDATING FILES ( 2 / 5 )"));
}

TEST(Slideshow, WrapsBothWaysAndNumbersItsTexts) {
    Slideshow slides(15);
    for (int i = 1; i <= 10; ++i) slides.addSlide(QStringLiteral(":slideshow/slide%1.png").arg(i));
    QSignalSpy changed(&slides, SIGNAL(slideChanged(QString, QString, bool)));
    slides.start();
    // Indexes count from 0 while the texts count from 1 and are padded to two digits: index 0 is
    // "slide01" and index 9 is "slide10".
    EXPECT_EQ(slides.slideText(), QStringLiteral("slide01"));
    slides.onPrevSlideFast();  // from the first to the last
    EXPECT_EQ(slides.currentIndex(), 9);
    EXPECT_EQ(slides.slideText(), QStringLiteral("slide10"));
    slides.onNextSlideFast();
    EXPECT_EQ(slides.currentIndex(), 0);
    slides.onNextSlideSlow();  // a fade toward slide 2 begins
    EXPECT_TRUE(slides.isFading());
    // The fade has already claimed index 1 as its target. A fast step during it finishes that
    // move, so the index ends at 1 and not 2.
    slides.onNextSlideFast();  // jumps to that slide, not one further
    EXPECT_EQ(slides.currentIndex(), 1);
    EXPECT_FALSE(slides.isFading());
    EXPECT_EQ(changed.last().at(0).toString(), QStringLiteral(":slideshow/slide2.png"));
}
