/*
 * Feeds class totals and torrent snapshots into a status record and checks the figures, events,
 * error codes and JSON it gives out. A report sets the size and the done part of the red, yellow
 * and green classes, and later snapshots spread newly completed bytes over them in that order. The
 * last test lets one thread apply snapshots while another reads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Agent/Products/StatusInfo.h"

using Agent::StatusInfo;
using Shared::BitTorrent::ClassTotals;
using Shared::BitTorrent::PieceSets;

namespace {

// The first three numbers are the class sizes, the last three the bytes already done. Both new
// objects are handed over to the record and not used here again.
void Report(StatusInfo& s, int64_t r, int64_t y, int64_t g, int64_t dr, int64_t dy, int64_t dg) {
    auto* totals = new ClassTotals;
    int64_t t[3] = {r, y, g};
    int64_t d[3] = {dr, dy, dg};
    for (int c = 0; c < 3; ++c) {
        totals->total[c] = t[c];
        totals->done[c] = d[c];
    }
    s.SetPriorityProgress(totals, new PieceSets);
}

// The wanted total of 600 matches the usual class sizes of 100, 200 and 300, so completed bytes
// can be compared directly with the class figures.
Shared::BitTorrent::Status Snapshot(int64_t completed, int32_t flags = 0) {
    Shared::BitTorrent::Status status;
    lt::torrent_status t;
    t.total_wanted_done = completed;
    t.total_wanted = 600;
    status.SetTorrent(t);
    status.RaiseErrorFlags(flags);
    return status;
}

}  // namespace

TEST(StatusInfo, FreshRecordKnowsNothing) {
    StatusInfo s;
    EXPECT_EQ(s.GetState(), 5);
    EXPECT_EQ(s.GetProgress(), 0.0);
    std::vector<double> v;
    s.GetClassTotals(v);
    s.GetClassTimes(v);
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(s.GetErrorCode(), 0);
    EXPECT_EQ(s.GetClassDoneTime(0), 0.0);
}

TEST(StatusInfo, NewBytesFillRedThenYellowThenGreen) {
    StatusInfo s;
    Report(s, 100, 200, 300, 100, 0, 0);
    EXPECT_TRUE(s.IsRedComplete());
    // One report raises all three events. A timeout of 0 only tests them and does not block.
    EXPECT_TRUE(s.WaitForEvent(Agent::kEventClassTotals, 0));
    EXPECT_TRUE(s.WaitForEvent(Agent::kEventPriorityInfo, 0));
    EXPECT_TRUE(s.WaitForEvent(Agent::kEventPriorityInfoSecond, 0));
    // 100 of the 350 bytes were already counted as red. The other 250 fill yellow with 200 and
    // leave 50 for green.
    s.ApplyStatus(Snapshot(350));
    std::vector<double> done;
    s.GetClassDone(done);
    EXPECT_EQ(done, (std::vector<double>{100, 200, 50}));
    EXPECT_TRUE(s.IsYellowComplete());
    EXPECT_FALSE(s.IsGreenComplete());
    EXPECT_DOUBLE_EQ(s.GetProgress(), 350.0 / 600.0);

    s.ApplyStatus(Snapshot(200));  // a drop changes no class
    done.clear();
    s.GetClassDone(done);
    EXPECT_EQ(done, (std::vector<double>{100, 200, 50}));
    // The overall progress follows the snapshot down, unlike the classes.
    EXPECT_DOUBLE_EQ(s.GetProgress(), 200.0 / 600.0);

    Report(s, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(s.GetProgress(), 0.0);
}

// A try after a full disk checks the files again and finds less than was
// counted (blocks that never reached the disk): the figures the player sees
// do not fall back, and the bytes that come next count from what is there.
TEST(StatusInfo, AClassShownNeverFallsBackWhileItsTotalStays) {
    StatusInfo s;
    Report(s, 100, 200, 300, 100, 50, 0);
    // The second report finds only 20 yellow bytes, but the class sizes are the same, so the 50
    // already shown stays.
    Report(s, 100, 200, 300, 100, 20, 0);
    std::vector<double> done;
    s.GetClassDone(done);
    EXPECT_EQ(done, (std::vector<double>{100, 50, 0}));
    // Without a set speed the estimate uses 125000 bytes per second, and the time also goes by the
    // 50 shown, not the 20 found.
    EXPECT_DOUBLE_EQ(s.GetClassDoneTime(1), 50.0 / 125000);
    // The recheck counted 120 bytes, so 20 are new and yellow really stands at 40, still below the
    // 50 shown. The next snapshot brings 50 more and lifts it to 90.
    s.ApplyStatus(Snapshot(140));
    done.clear();
    s.GetClassDone(done);
    EXPECT_EQ(done, (std::vector<double>{100, 50, 0}));
    s.ApplyStatus(Snapshot(190));
    done.clear();
    s.GetClassDone(done);
    EXPECT_EQ(done, (std::vector<double>{100, 90, 0}));

    Report(s, 100, 100, 300, 100, 10, 0);  // other sizes: another download's figures
    done.clear();
    s.GetClassDone(done);
    EXPECT_EQ(done, (std::vector<double>{100, 10, 0}));
}

TEST(StatusInfo, ErrorCodeFollowsTheStrongestFlag) {
    // The codes are not simply added or taken from the lowest bit: 512 alone gives 801, together
    // with 1 it gives 803, and 2 outranks 1. Flags without a code of their own give 0.
    struct Case {
        int32_t flags;
        int32_t code;
    } cases[] = {{1 | 512, 803}, {1 | 2, 2213}, {512, 801}, {1024, 0}, {4, 2213}, {0, 0}, {8 | 32, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(Agent::ErrorCodeFromFlags(c.flags), c.code) << c.flags;
        StatusInfo s;
        s.ApplyStatus(Snapshot(0, c.flags));
        EXPECT_EQ(s.GetErrorCode(), c.code);
    }
}

TEST(StatusInfo, EstimateRateIsFixedOnFirstUse) {
    // The speed is in bits: 8000000 is 1000000 bytes per second, so red takes one second. Zero and
    // negative speeds fall back to 125000 bytes per second, and so does 3, which is less than one
    // byte.
    struct Case {
        int64_t speed;
        double seconds;  // of red's 1000000 bytes
    } cases[] = {{8000000, 1.0}, {0, 8.0}, {-5, 8.0}, {3, 8.0}};
    for (const Case& c : cases) {
        StatusInfo s;
        s.SetSpeed(c.speed);
        Report(s, 1000000, 0, 0, 1000000, 0, 0);
        // This first question fixes the rate. With the later speed the answer would be 0.1
        // seconds.
        EXPECT_DOUBLE_EQ(s.GetClassDoneTime(0), c.seconds) << c.speed;
        s.SetSpeed(80000000);  // too late to count
        std::vector<double> times;
        s.GetClassTimes(times);
        EXPECT_DOUBLE_EQ(times.at(0), c.seconds);
        // Class numbers run from 0 to 2, and one beyond them gives 0 instead of an error.
        EXPECT_EQ(s.GetClassDoneTime(3), 0.0);
    }
}

TEST(StatusInfo, FinishedPiecesAndEvents) {
    StatusInfo s;
    s.AddFinishedPiece(4);
    s.AddFinishedPiece(9);
    // The old entry shows that taking replaces the contents of the vector. The second take comes
    // back empty, because the first one emptied the record.
    std::vector<int32_t> pieces{77};
    s.TakeFinishedPieces(pieces);
    EXPECT_EQ(pieces, (std::vector<int32_t>{4, 9}));
    s.TakeFinishedPieces(pieces);
    EXPECT_TRUE(pieces.empty());
    EXPECT_TRUE(s.WaitForEvent(Agent::kEventPiece, 0));  // set twice, passes once
    EXPECT_FALSE(s.WaitForEvent(Agent::kEventPiece, 10));
    s.SignalBucketDone();
    EXPECT_TRUE(s.WaitForEvent(Agent::kEventBucket, 0));
    s.SetError("disk full");
    EXPECT_EQ(s.GetState(), 4);
}

TEST(StatusInfo, StatusJsonHasTheMembersInOrder) {
    StatusInfo s;
    s.ApplyStatus(Snapshot(300));
    json::Object out;
    s.WriteStatusJson(out);
    std::vector<std::string> names;
    for (json::Object::const_iterator it = out.Begin(); it != out.End(); ++it) names.push_back(it->name);
    EXPECT_EQ(names, (std::vector<std::string>{"total", "completed", "downloaded", "download_rate", "local_address",
                                               "public_address", "p2p_download", "p2p_download_rate", "direct_download",
                                               "direct_download_rate", "uploaded", "upload_rate"}));
    // This member is a fraction, 300 of 600, not a byte count.
    EXPECT_DOUBLE_EQ(out["completed"].CastTo<json::Number>().Value(), 0.5);
}

TEST(StatusInfo, SnapshotsChangeWhileRequestThreadsReadThem) {
    StatusInfo s;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int64_t i = 0; !done.load(); ++i) {
            Shared::BitTorrent::Status snapshot = Snapshot(i % 600);
            // The changing lengths of the text and the peer list make each snapshot replace data
            // of another size, so a reader that shared storage with the writer would be likely to
            // show it.
            snapshot.SetInfo(3, std::string(static_cast<std::size_t>(i % 300), 'a'));
            std::vector<Shared::BitTorrent::PeerRecord> peers(static_cast<std::size_t>(i % 7));
            snapshot.SetPeers(peers);
            s.ApplyStatus(snapshot);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        json::Object out;
        s.WriteStatusJson(out);
        // The worker stays below 600 completed bytes and 7 peers, so these limits hold for every
        // whole snapshot, whichever one is read.
        EXPECT_LE(out["completed"].CastTo<json::Number>().Value(), 1.0);
        EXPECT_LE(s.GetStatusCopy().GetPeers().size(), 6u);
    }
    // Must be set before the join, since the worker loops until it sees it.
    done = true;
    worker.join();
}
