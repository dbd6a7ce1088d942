/*
 * Rewrites announce URLs, reads the engine's keys from tracker answers and works out how a
 * torrent's direct seeds must change. ParseAnnounceAnswer fills a DirectAnswer, which
 * ReconcileDirectSeeds compares with the current seeds to build a plan. The functions hold no
 * state and touch no torrent, so the caller has to carry the plan out.
 */
#include "Agent/P2P/Gateway/TrackerAnnounce.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/error_code.hpp>

#include "Agent/P2P/Gateway/GatewayHttp.h"

namespace Shared {
namespace BitTorrent {

namespace {

constexpr const char* kNoPeerId = "&no_peer_id=1";
constexpr std::size_t kMaxUrls = 256;
constexpr int kDepthLimit = 100;
constexpr int kTokenLimit = 1000000;

bool Contains(const std::vector<std::string>& list, const std::string& url) {
    return std::find(list.begin(), list.end(), url) != list.end();
}

// Without a "direct" key the node passed in is empty, its type is not dict_t, and the answer keeps
// its defaults.
void ReadDirect(const lt::bdecode_node& direct, DirectAnswer& answer) {
    if (direct.type() != lt::bdecode_node::dict_t) return;
    lt::bdecode_node url = direct.dict_find_string("url");
    if (url) {
        answer.named = true;
        std::string text(url.string_value());
        std::size_t start = 0;
        // Splits at '|': "a|b" gives two URLs, and a text without a bar, even an empty one, gives
        // one entry. Entries beyond the 256th are ignored.
        while (answer.urls.size() < kMaxUrls) {
            std::size_t bar = text.find('|', start);
            answer.urls.push_back(EncodeUrl(text.substr(start, bar == std::string::npos ? bar : bar - start)));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
    }
    lt::bdecode_node threshold = direct.dict_find_int("threshold");
    // Only the low 32 bits count: 4294967301 becomes 5, and 4294967295 becomes -1.
    if (threshold) answer.threshold = static_cast<int32_t>(static_cast<uint32_t>(threshold.int_value()));
}

}  // namespace

std::string AddAnnounceParameters(const std::string& url, const AnnounceTotals& totals) {
    std::size_t at = url.find(kNoPeerId);
    if (at == std::string::npos) return url;
    // The longest text, with three 20-character numbers, is under 100 characters, so nothing is
    // cut.
    char text[160];
    std::snprintf(text, sizeof text, "&direct=%" PRId64 "&stats=xl,%d,ls,%" PRId64 ",le,%" PRId64, totals.direct,
                  totals.statsLogger ? 1 : 0, totals.ls, totals.le);
    std::string out = url;
    out.insert(at + std::char_traits<char>::length(kNoPeerId), text);
    return out;
}

bool ParseAnnounceAnswer(const std::string& body, DirectAnswer& answer) {
    // Starts from defaults so that a reused object carries nothing over from an earlier answer,
    // also when parsing fails.
    answer = DirectAnswer();
    lt::error_code error;
    int errorPos = 0;
    lt::bdecode_node root = lt::bdecode(lt::span<const char>(body.data(), static_cast<std::ptrdiff_t>(body.size())),
                                        error, &errorPos, kDepthLimit, kTokenLimit);
    if (error || root.type() != lt::bdecode_node::dict_t || root.dict_find("failure reason")) return false;
    lt::bdecode_node ip = root.dict_find_string("ip");
    if (!root.dict_find_string("external ip") && ip) {
        std::string text(ip.string_value());
        if (IsAddressLiteral(text)) answer.ip = text;
    }
    ReadDirect(root.dict_find("direct"), answer);
    return true;
}

// With seeds A and B and the answer's list B, C, seed A is marked and appended, giving B, C, A
// before the shuffle. The plan then adds C and removes A, while B stays untouched.
ReconcilePlan ReconcileDirectSeeds(const std::vector<SeedView>& seeds, const DirectAnswer& answer,
                                   const std::vector<std::string>& fileUrls, const std::function<int()>& random) {
    ReconcilePlan plan;
    plan.list = answer.named ? answer.urls : fileUrls;
    std::vector<std::string> removed;
    for (const SeedView& seed : seeds) {
        if (!Contains(plan.list, seed.url)) {
            plan.marked.push_back(seed.url);
            removed.push_back(seed.url);
            // The dropped URL joins the list because the last loop finds removals by walking that
            // list.
            plan.list.push_back(seed.url);
        } else if (seed.removed) {
            removed.push_back(seed.url);
        }
    }
    // A Fisher-Yates shuffle: entry i swaps with one of the entries 0 to i. Lists of zero or one
    // entry never call `random`.
    for (std::size_t i = 1; i < plan.list.size(); ++i)
        std::swap(plan.list[i], plan.list[static_cast<std::size_t>(random()) % (i + 1)]);
    std::vector<std::string> known;
    for (const SeedView& seed : seeds) known.push_back(seed.url);
    for (const std::string& url : plan.list) {
        if (!Contains(known, url)) {
            plan.add.push_back(url);
            // Remembering the URL here means one that the list names twice is added once.
            known.push_back(url);
        } else if (Contains(removed, url) && !Contains(plan.remove, url)) {
            plan.remove.push_back(url);
        }
    }
    return plan;
}

std::string TrackerReplyMessage(const std::string& trackerText, unsigned peers, int32_t threshold,
                                const std::vector<std::string>& urls) {
    char head[400];
    // snprintf cuts a long tracker text to fit the buffer. The URLs go into a string afterwards,
    // so their length has no such limit.
    std::snprintf(head, sizeof head, "%s received peers: %u -- threshold: %d seed count: %u ", trackerText.c_str(),
                  peers, threshold, static_cast<unsigned>(urls.size()));
    std::string out(head);
    for (const std::string& url : urls) out += url + ", ";
    return out;
}

}  // namespace BitTorrent
}  // namespace Shared
