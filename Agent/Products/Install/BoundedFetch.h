// A text fetch of the install road (a configuration, a torrent file) with a
// bound on what it takes: a longer answer is cut off and counts as failed.
// Only web addresses are fetched.
#pragma once

#include <cstddef>
#include <string>

#include "Agent/Service/Http/HttpClient.h"

namespace Agent {

class BoundedFetch : public HttpDownloadCallback {
public:
    BoundedFetch(const std::string& url, std::size_t limit, unsigned int timeout)
        : HttpDownloadCallback(url), m_limit(limit) {
        timeoutMs = timeout;
    }
    bool OnData(const void* data, uint32_t length) override {
        if (text.size() + length > m_limit) {
            m_tooLarge = true;
            return false;
        }
        return HttpDownloadCallback::OnData(data, length);
    }
    // Up to three tries; false for an address that is no web address, an
    // answer past the bound or an empty one.
    bool Fetch(std::string& out) {
        const bool web = url.compare(0, 7, "http://") == 0 || url.compare(0, 8, "https://") == 0;
        return web && FetchText(*this, out) && !m_tooLarge && !out.empty();
    }

private:
    std::size_t m_limit;
    bool m_tooLarge = false;
};

}  // namespace Agent
