/*
 * Checks the record that carries a download's overall progress and its three stages. Progress is
 * compared with the stage thresholds to find the current stage, while the stage sizes give the
 * totals and decide whether a running download needs recalibrating. The last test sends a record
 * through a queued Qt connection from another thread, which needs the type to be known to Qt's
 * meta-type system and an event loop turning on the receiving side.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "Launcher/App/Progress/UpdateProgressData.h"
#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Log/Log.h"

using Aurelis::UpdateProgressData;

namespace {

// Stages require 100, 200 and 300, and only the first has anything done, 50. The last argument of
// SetStage is the threshold.
UpdateProgressData Staged(double progress, double t0, double t1, double t2) {
    UpdateProgressData data;
    data.SetProgress(progress);
    data.SetStage(0, 100, 50, 0, 0, t0);
    data.SetStage(1, 200, 0, 0, 0, t1);
    data.SetStage(2, 300, 0, 0, 0, t2);
    return data;
}

}  // namespace

TEST(UpdateProgressData, CurrentStageIsTheLastWhoseThresholdTheProgressPassed) {
    // The comparison is strict: 0.3 against a threshold of 0.3 is still stage 0, and 0.31 is stage
    // 1. Full progress gives 3, one past the last index, even when all thresholds are 1, so
    // callers must not use the result as an index unchecked. At 0.999 with such thresholds none is
    // passed, which leaves stage 0.
    struct Case {
        double progress, t0, t1, t2;
        int stage;
    } cases[] = {
        {0.0, 0, 0.3, 0.6, 0},  {0.3, 0, 0.3, 0.6, 0}, {0.31, 0, 0.3, 0.6, 1}, {0.6, 0, 0.3, 0.6, 1},
        {0.61, 0, 0.3, 0.6, 2}, {1.0, 0, 0.3, 0.6, 3}, {1.0, 1, 1, 1, 3},      {0.999, 1, 1, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Staged(c.progress, c.t0, c.t1, c.t2).GetCurrentStage(), c.stage) << "progress " << c.progress;
}

TEST(UpdateProgressData, DefaultAndSingleStageForms) {
    UpdateProgressData empty;
    EXPECT_EQ(empty.GetCurrentStage(), 0);
    EXPECT_TRUE(empty.IsStaged());
    EXPECT_EQ(empty.GetTotalRequired(), 0);
    EXPECT_EQ(empty.GetTotalRemaining(), 0);
    EXPECT_EQ(empty.GetStage(1).GetPermille(), 1000);  // nothing required counts as done

    UpdateProgressData single;
    single.SetProgress(0.4);
    single.SetStage(0, 1000, 400, 0, 0, 1.0);
    // One stage with a threshold of 1.0 is the unstaged form; 400 of 1000 gives 400 permille and
    // leaves 600.
    EXPECT_FALSE(single.IsStaged());
    EXPECT_EQ(single.GetStage(0).GetPermille(), 400);
    EXPECT_EQ(single.GetCurrentStage(), 0);
    EXPECT_EQ(single.GetTotalRemaining(), 600);
}

TEST(UpdateProgressData, CopiesShareNothing) {
    UpdateProgressData first = Staged(0.5, 0, 0.3, 0.6);
    UpdateProgressData copy(first);
    copy.SetStage(0, 7, 7, 7, 7, 0.9);
    copy.SetProgress(0.1);
    UpdateProgressData assigned;
    assigned = first;
    assigned.SetProgress(0.9);
    EXPECT_EQ(first.GetStageRequired(0), 100);
    EXPECT_DOUBLE_EQ(first.GetProgress(), 0.5);
    // 7 + 200 + 300: only the copy's first stage changed, while the source still reports 100.
    EXPECT_EQ(copy.GetTotalRequired(), 507);
}

TEST(UpdateProgressData, RecalibrationWhenStageSizesChangeUnderARunningDownload) {
    TestSupport::TempDir logs;
    // Sends the log output into the temporary folder before the comparison below writes its
    // message.
    for (int channel : {0, 2})
        Tarnwell::Log::SetOption(channel, Tarnwell::Log::kOptionRoot, (logs.Path() + "/").c_str());
    // At 0.5 the record is in stage 1, the very stage whose size then grows from 200 to 250.
    const UpdateProgressData kept = Staged(0.5, 0, 0.3, 0.6);
    UpdateProgressData grown = kept;
    grown.SetStage(1, 250, 0, 0, 0, 0.3);
    EXPECT_TRUE(kept.NeedsRecalibration(grown));
    EXPECT_FALSE(kept.NeedsRecalibration(kept));

    UpdateProgressData finished = grown;  // sizes differ but nothing is left
    for (int i = 0; i < 3; ++i) finished.SetStage(i, 10, 10, 0, 0, 1.0);
    EXPECT_FALSE(kept.NeedsRecalibration(finished));
    // A default record on the old side has no sizes that could have changed, so the first real
    // sizes are no reason to recalibrate.
    EXPECT_FALSE(UpdateProgressData().NeedsRecalibration(grown));
    UpdateProgressData single;  // before the sizes were known
    single.SetProgress(0.01);
    single.SetStage(0, 1000, 10, 0, 0, 1.0);
    EXPECT_FALSE(single.NeedsRecalibration(grown));

    // The log is closed before its file is read, so that pending text is on disk. In the message,
    // other is the argument and data the object asked.
    Tarnwell::Log::CloseAll(2);
    std::string log = TestSupport::ReadText(logs.Path() + "/Logs/agentclient.log");
    EXPECT_NE(log.find("Need Recalibration: other.required=250, data.required=200"), std::string::npos) << log;
}

namespace {

class Emitter : public QObject {
    Q_OBJECT
signals:
    // String-based connections compare type names as text, so the parameter is spelled with its
    // namespace here, in the slot and in both macros.
    void gameUpdateProgressed(Aurelis::UpdateProgressData data);
};

class Receiver : public QObject {
    Q_OBJECT
public:
    // A value that real progress cannot have; the waiting loop takes it to mean that nothing has
    // arrived yet.
    double progress = -1;
    int stage = -1;
    bool onMainThread = false;
public slots:
    void onUpdateProgress(Aurelis::UpdateProgressData data) {
        progress = data.GetProgress();
        stage = data.GetCurrentStage();
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    }
};

}  // namespace

// The record travels by the name the connections are written with.
TEST(UpdateProgressData, AQueuedProgressSignalFromAnotherThreadArrives) {
    Emitter emitter;
    Receiver receiver;
    // A queued connection must copy its argument, so connect fails here if the type is not
    // registered under this name.
    ASSERT_TRUE(QObject::connect(&emitter, SIGNAL(gameUpdateProgressed(Aurelis::UpdateProgressData)), &receiver,
                                 SLOT(onUpdateProgress(Aurelis::UpdateProgressData)), Qt::QueuedConnection));
    // The thread has ended before any event is processed, so the slot sees Qt's own copy of the
    // temporary and can run only from the loop below.
    std::thread([&emitter] { emitter.gameUpdateProgressed(Staged(0.45, 0, 0.3, 0.6)); }).join();
    QElapsedTimer timer;
    timer.start();
    while (receiver.progress < 0 && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_DOUBLE_EQ(receiver.progress, 0.45);
    // 0.45 lies between the thresholds 0.3 and 0.6.
    EXPECT_EQ(receiver.stage, 1);
    EXPECT_TRUE(receiver.onMainThread);
    // The short name without the namespace has to be registered as well.
    EXPECT_NE(QMetaType::type("UpdateProgressData"), QMetaType::UnknownType);
}

#include "UpdateProgressDataTest.moc"
