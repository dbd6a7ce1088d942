/*
 * Stands between one download and the caller's callback, with the atomic m_state deciding who may
 * talk to the caller. It leaves kWaiting only once: to kAnswered through Claim, when the first
 * notification arrives, or to kDropped through Deactivate. Notifications pass through Claim, while
 * queries only look at IsActive and fall back to fixed answers once the try is dropped. OnComplete
 * ends the download's side and gives up its reference, so it must be the download's last call.
 */
#include "Source/System/URL/MultiServerCallback.h"

#include "Tarnwell/Sys/Lock/Atomic.h"

namespace Tarnwell {
namespace URL {

MultiServerCallback::MultiServerCallback(DownloadCallback* wrapped) : m_wrapped(wrapped) {
    Lock::Event::Init(&m_answered);
}

MultiServerCallback::~MultiServerCallback() { Lock::Event::Close(&m_answered); }

// The object may be gone on return, so a caller must not touch it again after giving up its own
// reference.
void MultiServerCallback::Release() {
    if (Lock::AtomicDecrement(&m_references) == 0) delete this;
}

bool MultiServerCallback::WaitAnswered(std::uint32_t milliseconds) {
    return Lock::Event::WaitTimeout(milliseconds, &m_answered) != nullptr;
}

// The server may answer just as its time runs out; deciding by one exchange
// keeps its notifications from mixing with the next server's.
bool MultiServerCallback::Deactivate() {
    // A failed exchange writes the actual state into expected, so a second call on a dropped try
    // still returns true, while kAnswered gives false.
    int expected = kWaiting;
    return m_state.compare_exchange_strong(expected, kDropped, std::memory_order_acq_rel) || expected == kDropped;
}

bool MultiServerCallback::Claim() {
    int expected = kWaiting;
    if (m_state.compare_exchange_strong(expected, kAnswered, std::memory_order_acq_rel)) {
        Lock::Event::Set(&m_answered);
        return true;
    }
    // Later notifications land here: they pass when an earlier one won the try, and stop when it
    // was dropped.
    return expected == kAnswered;
}

// Queries do not use Claim, because being asked for request settings does not show that the server
// has answered.
const char* MultiServerCallback::GetIfModifiedSince() { return IsActive() ? m_wrapped->GetIfModifiedSince() : nullptr; }
bool MultiServerCallback::WantsBody() { return IsActive() ? m_wrapped->WantsBody() : false; }
void MultiServerCallback::OnLastModified(const char* value) {
    if (Claim()) m_wrapped->OnLastModified(value);
}
void MultiServerCallback::OnContentLength(std::int64_t length) {
    if (Claim()) m_wrapped->OnContentLength(length);
}
void MultiServerCallback::OnResponseStarted() {
    if (Claim()) m_wrapped->OnResponseStarted();
}
void MultiServerCallback::OnStatusCode(int status) {
    if (Claim()) m_wrapped->OnStatusCode(status);
}
unsigned int MultiServerCallback::GetTimeoutMs() {
    return IsActive() ? m_wrapped->GetTimeoutMs() : DownloadCallback::GetTimeoutMs();
}
void MultiServerCallback::GetRange(std::int64_t* first, std::int64_t* last) {
    if (IsActive()) m_wrapped->GetRange(first, last);
    else DownloadCallback::GetRange(first, last);
}
const char* MultiServerCallback::GetAuthorization() { return IsActive() ? m_wrapped->GetAuthorization() : nullptr; }
const HeaderMap* MultiServerCallback::GetHeaders() { return IsActive() ? m_wrapped->GetHeaders() : nullptr; }
// A dropped try reports itself cancelled, so a download that asks can stop early.
bool MultiServerCallback::IsCancelled() { return IsActive() ? m_wrapped->IsCancelled() : true; }
void MultiServerCallback::WaitForCompletion() {
    if (IsActive()) m_wrapped->WaitForCompletion();
}
const char* MultiServerCallback::GetPostData() { return IsActive() ? m_wrapped->GetPostData() : nullptr; }
const char* MultiServerCallback::GetContentType() { return IsActive() ? m_wrapped->GetContentType() : nullptr; }
const char* MultiServerCallback::GetMethod() {
    return IsActive() ? m_wrapped->GetMethod() : DownloadCallback::GetMethod();
}
bool MultiServerCallback::QueryFlag() { return IsActive() ? m_wrapped->QueryFlag() : true; }
void MultiServerCallback::GetCookie(const char** name, const char** value) {
    if (IsActive()) m_wrapped->GetCookie(name, value);
    else DownloadCallback::GetCookie(name, value);
}
bool MultiServerCallback::DisableCookieHandling() { return IsActive() ? m_wrapped->DisableCookieHandling() : true; }
bool MultiServerCallback::OnData(const void* bytes, std::uint32_t length) {
    return Claim() ? m_wrapped->OnData(bytes, length) : false;
}
void MultiServerCallback::OnComplete(int result) {
    if (Claim()) m_wrapped->OnComplete(result);
    // Stored even when the caller was not told, since DownloadFromServers uses it to decide
    // whether the download's reference is still held.
    m_completed.store(true, std::memory_order_release);
    Lock::Event::Set(&m_answered);
    // Must stay last: this may delete the object.
    Release();
}

}  // namespace URL
}  // namespace Tarnwell
