// Fuzz target: any bytes as a request head the loopback gateway reads, as a
// tracker's answer to an announce, as a web seed's Content-Range header and
// as an address the gateway splits, queries, judges and escapes.
#include <cstdint>
#include <string>

#include "Agent/P2P/Gateway/GatewayHttp.h"
#include "Agent/P2P/Gateway/TrackerAnnounce.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Shared::BitTorrent::RequestHead head;
    if (Shared::BitTorrent::ParseRequestHead(text, head)) {
        std::string decoded;
        Shared::BitTorrent::PercentDecode(head.target, decoded);
        int64_t first = 0, last = 0;
        Shared::BitTorrent::ParseByteRange(text, 1 << 20, first, last);
    }
    Shared::BitTorrent::DirectAnswer answer;
    Shared::BitTorrent::ParseAnnounceAnswer(text, answer);
    int64_t from = 0, to = 0;
    Shared::BitTorrent::ParseContentRange(text, from, to);
    Shared::BitTorrent::UrlParts parts;
    if (Shared::BitTorrent::SplitUrl(text, parts)) Shared::BitTorrent::IsPrivateHost(parts.host);
    std::string value;
    Shared::BitTorrent::QueryValue(text, "info_hash", value);
    Shared::BitTorrent::EncodeUrl(text);
    Shared::BitTorrent::EscapePath(text);
    return 0;
}
