/*
 * Feeds progress records to the update panel and reads back what the user would see: label texts,
 * the widgets' active and complete properties, arrow positions and the bar's value and colour. The
 * fixture loads the form, finds the bar in it and hands both to UpdateUI, which writes into those
 * widgets. The last test leaves the panel aside and runs the pulsing bar on its own.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimeLine>
#include <QWidget>

#include <memory>

#include <gtest/gtest.h>

#include "Launcher/Ui/Progress/PulsingProgressBar.h"
#include "Launcher/Ui/Progress/UpdateUI.h"
#include "Launcher/Ui/Widgets/FormLoader.h"

using Aurelis::UpdateProgressData;

namespace {

// The test skin's panel form: the progress screen's widgets by name.
class Panel : public ::testing::Test {
protected:
    void SetUp() override {
        // The form creates the bar, so it is loaded first. A failed ASSERT in SetUp makes gtest
        // skip the test body, so the tests can use m_bar unchecked.
        ASSERT_TRUE(Aurelis::LoadForm(&m_screen, QStringLiteral("UpdatePanel"), false));
        m_bar = m_screen.findChild<PulsingProgressBar*>(QStringLiteral("progressBar"));
        ASSERT_TRUE(m_bar);
        m_panel = std::make_unique<Aurelis::UpdateUI>(&m_screen, m_bar);
        m_screen.show();
    }
    QString Text(const char* name) const { return m_screen.findChild<QLabel*>(QLatin1String(name))->text(); }
    QWidget* Widget(const char* name) const { return m_screen.findChild<QWidget*>(QLatin1String(name)); }

    QWidget m_screen;
    PulsingProgressBar* m_bar = nullptr;
    // Declared last and so destroyed first, while the screen and bar it was given still exist.
    std::unique_ptr<Aurelis::UpdateUI> m_panel;
};

// SetStage takes the stage index, download total and amount done, update total and amount done,
// then the stage's threshold on the bar. Here the first stage is complete, the second has 1.0 of
// 2.5 MB, and the third has no size yet.
UpdateProgressData Record(double progress, std::int64_t rate = 0) {
    UpdateProgressData data;
    data.SetProgress(progress);
    data.SetDownloadRate(rate);
    data.SetStage(0, 1000000, 1000000, 0, 0, 0.0);
    data.SetStage(1, 2500000, 1000000, 0, 0, 0.3);
    data.SetStage(2, 0, 0, 0, 0, 0.6);
    return data;
}

}  // namespace

TEST_F(Panel, ASingleStageRecordMovesOnlyTheBarAndThePercentage) {
    m_screen.findChild<QLabel*>(QStringLiteral("stage1Label"))->setText(QStringLiteral("untouched"));
    UpdateProgressData single;
    // The bar counts in thousandths, giving 256, while the percentage is cut off and not rounded:
    // 25, not 26.
    single.SetProgress(0.256);
    single.SetStage(0, 1000, 256, 0, 0, 1.0);
    m_panel->SetProgress(single);
    EXPECT_EQ(m_bar->value(), 256);
    EXPECT_EQ(Text("completionPercentageText"), QStringLiteral("25%"));
    EXPECT_EQ(Text("stage1Label"), QStringLiteral("untouched"));
}

TEST_F(Panel, StagesShowTheirSizesAndTheCurrentOneIsActive) {
    // 0.45 lies between the thresholds 0.3 and 0.6, so the second stage is the active one and the
    // bar is yellow.
    m_panel->Update(Record(0.45));
    EXPECT_EQ(Text("stage1Label"), QStringLiteral("1 SETUP"));
    EXPECT_EQ(Text("stage2Label"), QStringLiteral("PLAYABLE"));
    EXPECT_EQ(Text("stage1InfoLabel"), QString());                        // all downloaded
    EXPECT_EQ(Text("stage2InfoLabel"), QStringLiteral("(1.00/2.50MB)"));  // one unit, after the total
    EXPECT_EQ(Text("stage3InfoLabel"), QStringLiteral("(0 Bytes)"));      // nothing yet, not complete
    EXPECT_TRUE(Widget("stage1Widget")->property("complete").toBool());
    EXPECT_TRUE(Widget("stage2Widget")->property("active").toBool());
    EXPECT_FALSE(Widget("stage3Widget")->property("complete").toBool());
    EXPECT_EQ(m_bar->GetColor(), QStringLiteral("yellow"));

    // The stage sizes are the same as before, with 1.5 MB of the second still open, so it is the
    // progress of 1.0 alone that completes them all.
    UpdateProgressData done = Record(1.0);
    m_panel->Update(done);
    for (const char* name : {"stage1Widget", "stage2Widget", "stage3Widget"}) {
        EXPECT_FALSE(Widget(name)->property("active").toBool()) << name;
        EXPECT_TRUE(Widget(name)->property("complete").toBool()) << name;
    }
    EXPECT_EQ(Text("stage3InfoLabel"), QString());
    EXPECT_TRUE(Widget("stage2Arrow")->isHidden());
    EXPECT_TRUE(Widget("stage3Arrow")->isHidden());
    EXPECT_EQ(m_bar->GetColor(), QStringLiteral("done"));
}

TEST_F(Panel, ArrowsSitAtTheirThresholdsAlongTheBar) {
    // The margins below depend on this width: 0.3 * 400 = 120 and 0.6 * 400 = 240.
    ASSERT_EQ(m_bar->width(), 400);
    m_panel->Update(Record(0.1));
    EXPECT_FALSE(Widget("stage2Arrow")->isHidden());
    EXPECT_FALSE(Widget("stage3Arrow")->isHidden());
    EXPECT_EQ(Widget("stage2Arrow")->styleSheet(), QStringLiteral("#stage2Arrow{margin-left:120px;}"));
    EXPECT_EQ(Widget("stage3Arrow")->styleSheet(), QStringLiteral("#stage3Arrow{margin-left:240px;}"));
    EXPECT_EQ(m_bar->GetColor(), QStringLiteral("red"));

    // 0.35 has passed the second stage's threshold of 0.3, so its arrow goes while the third keeps
    // its place.
    m_panel->Update(Record(0.35));
    EXPECT_TRUE(Widget("stage2Arrow")->isHidden());
    EXPECT_EQ(Widget("stage3Arrow")->styleSheet(), QStringLiteral("#stage3Arrow{margin-left:240px;}"));
}

TEST_F(Panel, TheStatusLineTellsWhatIsLeft) {
    const QString span = QStringLiteral("<span style=\"color:#ffd27f\">");
    m_panel->Update(Record(0.45));
    // 3.5 MB in total less 2.0 MB done leaves 1.50, with a megabyte counted as 1000000 bytes. The
    // colour span wraps the number, not the unit.
    EXPECT_EQ(Text("statusText"),
              QStringLiteral("TOTAL DOWNLOAD REMAINING: ") + span + QStringLiteral("1.50</span>MB"));

    m_panel->Update(Record(0.45, 350000));
    EXPECT_EQ(Text("statusText"), QStringLiteral("TOTAL DOWNLOAD REMAINING: ") + span +
                                      QStringLiteral("1.50</span>MB (") + span + QStringLiteral("350</span>KB/s)"));

    // All bytes are downloaded, so the line turns to update work. It shows the unfinished second
    // stage's 3 of 10, not the sum of both stages, 7 of 14.
    UpdateProgressData updating;
    updating.SetProgress(0.9);
    updating.SetStage(0, 10, 10, 4, 4, 0.0);
    updating.SetStage(1, 10, 10, 10, 3, 0.3);
    m_panel->Update(updating);
    EXPECT_EQ(Text("statusText"), QStringLiteral("UPDATING FILES ( 3 / 10 )"));

    UpdateProgressData idle;  // nothing to download and no update work
    idle.SetProgress(0.5);
    idle.SetStage(0, 10, 10, 0, 0, 0.0);
    m_panel->Update(idle);
    // With neither kind of work on record, the line keeps the text of the previous update.
    EXPECT_EQ(Text("statusText"), QStringLiteral("UPDATING FILES ( 3 / 10 )"));

    // Update work that exists and is finished, 5 of 5, is what brings up the final message, even
    // at progress 0.5.
    idle.SetStage(1, 0, 0, 5, 5, 0.3);
    m_panel->Update(idle);
    EXPECT_EQ(Text("statusText"), QStringLiteral("Game is up to date"));
}

TEST_F(Panel, InfoLabelsShowOnlyWhileAsked) {
    EXPECT_TRUE(Widget("stage1InfoLabel")->isHidden());
    m_panel->ShowLabels(true);
    EXPECT_FALSE(Widget("stage2InfoLabel")->isHidden());
}

// The bar's sweep is its time line, watched here through that child.
TEST(PulsingProgressBar, AStoppedPulseFinishesItsSweepAndThenRests) {
    PulsingProgressBar bar;
    QTimeLine* sweep = bar.findChild<QTimeLine*>();
    ASSERT_TRUE(sweep);
    // Shortened before show() starts the sweep, so that it ends well within the limits below.
    sweep->setDuration(300);
    bar.show();
    auto running = [&] { return sweep->state() == QTimeLine::Running; };
    EXPECT_TRUE(running());
    bar.StopPulsing();
    // Stopping lets the current sweep run on; cutting it off here would fail.
    EXPECT_TRUE(running());
    QElapsedTimer timer;
    // The time line advances through timer events, so the loop has to process events, and it gives
    // up after three seconds.
    timer.start();
    while (running() && timer.elapsed() < 3000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(running());
    // One second leaves a slow machine room beyond the 300 ms sweep.
    EXPECT_LT(timer.elapsed(), 1000);
}
