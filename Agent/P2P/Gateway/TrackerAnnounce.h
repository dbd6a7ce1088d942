// What the engine adds to an HTTP announce and reads from the answer: the
// direct download totals in the announce URL, the "ip" and "direct" keys of
// the answer, and the reconciliation of a torrent's direct seeds with the
// list the answer names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Shared {
namespace BitTorrent {

struct AnnounceTotals {
    int64_t direct = 0;  // payload from the torrent's direct seeds
    bool statsLogger = false;
    int64_t ls = 0;
    int64_t le = 0;
};

// Inserts "&direct=…&stats=xl,…,ls,…,le,…" right after "&no_peer_id=1";
// a URL without that parameter (a scrape, another client's form) is left
// as it is.
std::string AddAnnounceParameters(const std::string& url, const AnnounceTotals& totals);

struct DirectAnswer {
    std::vector<std::string> urls;
    int32_t threshold = 0;
    bool named = false;  // the answer had a "url" string
    std::string ip;      // "ip" as an address, when no "external ip" came
};

// False when the body is no bencoded dictionary or carries "failure
// reason": such answers take libtorrent's failure path and change nothing.
bool ParseAnnounceAnswer(const std::string& body, DirectAnswer& answer);

struct SeedView {
    std::string url;
    bool removed = false;
};

struct ReconcilePlan {
    std::vector<std::string> list;    // as the reply reports it: shuffled, dropped URLs included
    std::vector<std::string> add;     // new direct seeds
    std::vector<std::string> remove;  // seeds that leave the torrent
    std::vector<std::string> marked;  // seeds marked removed by this answer
};

// The torrent's seeds against the answer's list, or against the torrent
// file's list when the answer named none. `random` stands for rand().
ReconcilePlan ReconcileDirectSeeds(const std::vector<SeedView>& seeds, const DirectAnswer& answer,
                                   const std::vector<std::string>& fileUrls, const std::function<int()>& random);

// The log line of a tracker reply: the tracker alert's own text, the
// counts (cut at 399 characters), then every URL followed by ", ".
std::string TrackerReplyMessage(const std::string& trackerText, unsigned peers, int32_t threshold,
                                const std::vector<std::string>& urls);

}  // namespace BitTorrent
}  // namespace Shared
