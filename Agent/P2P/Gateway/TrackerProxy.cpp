/*
 * Forwards one tracker request from libtorrent to the real tracker and hands the answer back. The
 * gateway maps the request's target to the tracker's URL and torrent, the whole body is collected
 * in memory, and a usable answer is applied to the direct seeds before libtorrent receives it.
 * Each request ends with the connection closed.
 */
#include "Agent/P2P/Gateway/TrackerProxy.h"

#include "Agent/P2P/Gateway/GatewayUpstream.h"
#include "Agent/P2P/Gateway/WebSeedGateway.h"

namespace Shared {
namespace BitTorrent {

namespace {

// Returns false so that Serve can send the refusal and close the connection in one statement.
bool Refuse(GatewayClient& client, const char* status) {
    client.Send(std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return false;
}

}  // namespace

bool TrackerProxy::Serve(const RequestHead& head, GatewayClient& client, const std::function<bool()>& cancelled) {
    if (head.method != "GET") return Refuse(client, "405 Method Not Allowed");
    std::string url;
    lt::sha1_hash hash;
    std::string tracker;
    AnnounceTotals totals;
    if (!m_gateway.TrackerFor(head.target, url, hash, tracker, totals)) return Refuse(client, "404 Not Found");

    UpstreamRequest request;
    request.url = AddAnnounceParameters(url, totals);
    request.maxBodyBytes = kMaxAnswerBytes;
    request.cancelled = cancelled;
    std::string body;
    UpstreamHead answer;
    std::string error;
    GatewayUpstream upstream;
    bool ok = upstream.Fetch(
        request, [](const UpstreamHead&) { return true; },
        [&](const char* data, std::size_t size) {
            body.append(data, size);
            return true;
        },
        answer, error);
    // No answer reaches libtorrent as no answer: the tracker counts as unreachable.
    if (!ok) return false;
    DirectAnswer direct;
    // Applying comes before sending, so the reply record is already stored when libtorrent sees
    // the answer. Other statuses and unparsable bodies are still passed on, but change no seeds.
    if (answer.status == 200 && ParseAnnounceAnswer(body, direct)) m_gateway.ApplyAnswer(hash, tracker, direct);
    // A line break in the reason would end the status line early and turn the rest into headers.
    std::string reason = answer.reason.find_first_of("\r\n") == std::string::npos ? answer.reason : "";
    // The length is that of the collected body.
    client.Send("HTTP/1.1 " + std::to_string(answer.status) + " " + reason +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    return false;
}

}  // namespace BitTorrent
}  // namespace Shared
