/*
 * Checks how libtorrent's errors, torrent status and peer records become the engine's own codes,
 * flags and display columns. No session or network is involved: each test fills its input by hand
 * and compares the result with literal values. The error tests pin plain functions, while the
 * status tests pass a torrent record through Status or a peer record through MakePeerRecord and
 * read the outcome back.
 */
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/peer_info.hpp>

#include "Agent/P2P/Engine/Downloader.h"
#include "Agent/P2P/Engine/Status.h"

using namespace Shared::BitTorrent;

// The message counts only with status 200: the refusal text gives bit 2 there but 0 with status
// 500. Both 0 and -1, where no HTTP status exists, give 32.
TEST(AlertMapping, TrackerErrorsRaiseTheirBit) {
    const char* refused = "Requested download is not authorized for use with this tracker.";
    struct Case {
        int32_t status;
        const char* message;
        int32_t bit;
    } cases[] = {
        {0, "", 32},       {-1, "", 32},           {404, "", 2}, {410, "", 4},      {400, "", 8},
        {200, refused, 2}, {200, "other text", 0}, {503, "", 0}, {500, refused, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(TrackerErrorBit(c.status, c.message), c.bit) << c.status << c.message;
}

// An HTTP error keeps its own number. A tracker_failure means the tracker did answer, so it counts
// as 200 and TrackerErrorBit can go by the message; socket errors give -1, which it maps to 32.
TEST(AlertMapping, TrackerStatusComesFromTheErrorsCategory) {
    EXPECT_EQ(TrackerStatusCode(lt::error_code(404, lt::http_category())), 404);
    EXPECT_EQ(TrackerStatusCode(lt::error_code(lt::errors::tracker_failure)), 200);
    EXPECT_EQ(TrackerStatusCode(boost::asio::error::connection_refused), -1);
    EXPECT_EQ(TrackerStatusCode(boost::asio::error::timed_out), -1);
}

TEST(AlertMapping, FileErrorsGiveTheirDownloadErrorCode) {
    namespace errc = boost::system::errc;
    EXPECT_EQ(FileErrorCode(errc::make_error_code(errc::no_space_on_device)), 2);
    EXPECT_EQ(FileErrorCode(errc::make_error_code(errc::io_error)), 4);
    EXPECT_EQ(FileErrorCode(errc::make_error_code(errc::permission_denied)), 10);
    EXPECT_EQ(FileErrorCode(lt::error_code(1, lt::libtorrent_category())), 6);  // value 1 in any category
    // An error without a code of its own gives 0.
    EXPECT_EQ(FileErrorCode(errc::make_error_code(errc::file_exists)), 0);
}

TEST(StatusRecord, StateProgressAndNetworkBit) {
    struct Case {
        lt::torrent_status::state_t state;
        // The paused flag outranks the state: downloading is 3, but 4 when paused.
        bool paused;
        int32_t expected;
    } cases[] = {
        {lt::torrent_status::checking_files, false, 2},
        {lt::torrent_status::downloading, false, 3},
        {lt::torrent_status::finished, false, 6},
        {lt::torrent_status::seeding, false, 5},
        {lt::torrent_status::downloading_metadata, false, 1},
        {lt::torrent_status::checking_resume_data, false, 1},
        {lt::torrent_status::downloading, true, 4},
    };
    for (const Case& c : cases) {
        Status s;
        lt::torrent_status t;
        t.state = c.state;
        if (c.paused) t.flags |= lt::torrent_flags::paused;
        s.SetTorrent(t);
        EXPECT_EQ(s.GetState(), c.expected) << static_cast<int>(c.state);
    }
    Status empty;
    // With no torrent set and nothing wanted, progress is 0 and not a division by zero.
    EXPECT_EQ(empty.GetProgress(), 0.0);
    lt::torrent_status t;
    t.total_wanted = 400;
    t.total_wanted_done = 100;
    t.total_payload_download = 300;
    t.download_payload_rate = 50;
    empty.SetTorrent(t);
    // Direct bytes and rate are taken off libtorrent's payload totals to leave the peers' share:
    // 300 - 120 = 180 bytes and 50 - 20 = 30.
    empty.SetDirect(120, 20);
    EXPECT_DOUBLE_EQ(empty.GetProgress(), 0.25);
    EXPECT_EQ(empty.GetP2PDownloaded(), 180);
    EXPECT_EQ(empty.GetP2PDownloadRate(), 30);
    empty.RaiseErrorFlags(kErrorNetworkDown | kErrorTrackerGone);
    empty.ClearErrorFlags(kErrorNetworkDown);
    EXPECT_EQ(empty.GetErrorFlags(), kErrorTrackerGone);
    EXPECT_EQ(empty.GetInfo(9), "");
}

// libtorrent leaves a fresh record's counters unset; it fills them all.
lt::peer_info ZeroPeer() {
    lt::peer_info p;
    p.flags = {};
    p.source = {};
    p.connection_type = {};
    p.num_pieces = p.download_queue_length = p.num_hashfails = 0;
    p.payload_down_speed = p.payload_up_speed = 0;
    p.total_download = p.total_upload = 0;
    return p;
}

TEST(StatusRecord, PeerRowsShowSourceConnectionAndShares) {
    lt::peer_info web = ZeroPeer();
    web.ip = lt::tcp::endpoint(boost::asio::ip::make_address("127.0.0.4"), 80);
    web.client = "http://127.0.0.4/announce";
    web.connection_type = lt::peer_info::web_seed;
    web.source = lt::peer_info::tracker;
    web.num_pieces = 5;
    web.total_download = 1;
    // The second argument is the torrent's piece count: 5 of 20 pieces shows as 25.
    PeerRecord w = MakePeerRecord(web, 20);
    EXPECT_EQ(w.columns[0], "127.0.0.4");
    EXPECT_EQ(w.columns[1], "http://127.0.0.4/announce");
    EXPECT_EQ(w.columns[2], "tDR");
    EXPECT_EQ(w.columns[7], "25");
    EXPECT_EQ(w.columns[9], "");

    lt::peer_info utp = ZeroPeer();
    utp.connection_type = lt::peer_info::standard_bittorrent;
    utp.flags = lt::peer_info::utp_socket | lt::peer_info::local_connection;
    utp.source = lt::peer_info::tracker | lt::peer_info::pex;
    utp.pid[0] = 'A';
    utp.download_queue_length = 3;
    utp.num_hashfails = 2;
    PeerRecord u = MakePeerRecord(utp, 0);
    // Of the two sources set, pex decides the first letter: x, not the t of the web seed above.
    EXPECT_EQ(u.columns[2], "xuL");
    // With no client name, the column falls back to the peer id.
    EXPECT_EQ(u.columns[1].substr(0, 1), "A");
    EXPECT_EQ(u.columns[9], "3");
    EXPECT_EQ(u.columns[10], "2");
    // A torrent of 0 pieces shows 0 percent.
    EXPECT_EQ(u.columns[7], "0");
}
