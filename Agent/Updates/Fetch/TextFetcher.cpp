/*
 * Collects one download into a string. Fetch passes this object to Download as the callback,
 * OnData appends the body, and OnComplete stores the outcome and releases waiters. The text goes
 * to m_ownText or to a caller's string, which must then outlive the fetcher.
 */
#include "Agent/Updates/Fetch/TextFetcher.h"

#include "Agent/Updates/Fetch/ServiceAddress.h"

namespace Zedaz {

TextFetcher::TextFetcher(const std::string& url, Tarnwell::Lock::Event* externalEvent, unsigned int timeoutMs)
    : m_externalEvent(externalEvent), m_timeoutMs(timeoutMs), m_url(url), m_output(&m_ownText) {
    Tarnwell::Lock::Event::Init(&m_completion);
}

TextFetcher::TextFetcher(const std::string& url, Tarnwell::Lock::Event* externalEvent, unsigned int timeoutMs,
                         std::string& output)
    : m_externalEvent(externalEvent), m_timeoutMs(timeoutMs), m_url(url), m_output(&output) {
    Tarnwell::Lock::Event::Init(&m_completion);
}

TextFetcher::~TextFetcher() { Tarnwell::Lock::Event::Close(&m_completion); }

bool TextFetcher::Fetch() {
    if (!Agent::IsPermittedServiceUrl(m_url)) {
        // Completing by hand sets the events, so a waiting thread is released although no download
        // starts.
        OnComplete(Tarnwell::URL::Failed);
        return false;
    }
    return Tarnwell::URL::Download(m_url.c_str(), this);
}

void TextFetcher::WaitForCompletion() { Tarnwell::Lock::Event::Wait(&m_completion); }

bool TextFetcher::OnData(const void* bytes, std::uint32_t length) {
    // Text already in the output counts towards the limit.
    if (m_output->size() + length > kMaxTextBytes) return false;
    if (length) m_output->append(static_cast<const char*>(bytes), length);
    return true;
}

void TextFetcher::OnComplete(int result) {
    if (result == Tarnwell::URL::Success && m_httpStatus == 204) m_output->clear();
    m_completionCode = result;
    if (m_externalEvent) Tarnwell::Lock::Event::Set(m_externalEvent);
    // Set after the code is stored, so a released waiter reads the final one.
    Tarnwell::Lock::Event::Set(&m_completion);
}

void TextFetcher::Reset() {
    m_output->clear();
    m_httpStatus = 0;
}

}  // namespace Zedaz
