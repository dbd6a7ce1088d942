#include "Source/System/URL/MultiServerCallback.h"

#include "Tarnwell/Sys/Lock/Atomic.h"

namespace Tarnwell {
namespace URL {

MultiServerCallback::MultiServerCallback(DownloadCallback* wrapped) : wrapped_(wrapped) {
    Lock::Event::Init(&answered_);
}

MultiServerCallback::~MultiServerCallback() { Lock::Event::Close(&answered_); }

void MultiServerCallback::Release() {
    if (Lock::AtomicDecrement(&references_) == 0) delete this;
}

bool MultiServerCallback::WaitAnswered(std::uint32_t milliseconds) {
    return Lock::Event::WaitTimeout(milliseconds, &answered_) != nullptr;
}

// The server may answer just as its time runs out; deciding by one exchange
// keeps its notifications from mixing with the next server's.
bool MultiServerCallback::Deactivate() {
    int expected = kWaiting;
    return state_.compare_exchange_strong(expected, kDropped, std::memory_order_acq_rel) || expected == kDropped;
}

bool MultiServerCallback::Claim() {
    int expected = kWaiting;
    if (state_.compare_exchange_strong(expected, kAnswered, std::memory_order_acq_rel)) {
        Lock::Event::Set(&answered_);
        return true;
    }
    return expected == kAnswered;
}

const char* MultiServerCallback::GetIfModifiedSince() { return IsActive() ? wrapped_->GetIfModifiedSince() : nullptr; }
bool MultiServerCallback::WantsBody() { return IsActive() ? wrapped_->WantsBody() : false; }
void MultiServerCallback::OnLastModified(const char* value) {
    if (Claim()) wrapped_->OnLastModified(value);
}
void MultiServerCallback::OnContentLength(std::int64_t length) {
    if (Claim()) wrapped_->OnContentLength(length);
}
void MultiServerCallback::OnResponseStarted() {
    if (Claim()) wrapped_->OnResponseStarted();
}
void MultiServerCallback::OnStatusCode(int status) {
    if (Claim()) wrapped_->OnStatusCode(status);
}
unsigned int MultiServerCallback::GetTimeoutMs() {
    return IsActive() ? wrapped_->GetTimeoutMs() : DownloadCallback::GetTimeoutMs();
}
void MultiServerCallback::GetRange(std::int64_t* first, std::int64_t* last) {
    if (IsActive()) wrapped_->GetRange(first, last);
    else DownloadCallback::GetRange(first, last);
}
const char* MultiServerCallback::GetAuthorization() { return IsActive() ? wrapped_->GetAuthorization() : nullptr; }
const HeaderMap* MultiServerCallback::GetHeaders() { return IsActive() ? wrapped_->GetHeaders() : nullptr; }
bool MultiServerCallback::IsCancelled() { return IsActive() ? wrapped_->IsCancelled() : true; }
void MultiServerCallback::WaitForCompletion() {
    if (IsActive()) wrapped_->WaitForCompletion();
}
const char* MultiServerCallback::GetPostData() { return IsActive() ? wrapped_->GetPostData() : nullptr; }
const char* MultiServerCallback::GetContentType() { return IsActive() ? wrapped_->GetContentType() : nullptr; }
const char* MultiServerCallback::GetMethod() {
    return IsActive() ? wrapped_->GetMethod() : DownloadCallback::GetMethod();
}
bool MultiServerCallback::QueryFlag() { return IsActive() ? wrapped_->QueryFlag() : true; }
void MultiServerCallback::GetCookie(const char** name, const char** value) {
    if (IsActive()) wrapped_->GetCookie(name, value);
    else DownloadCallback::GetCookie(name, value);
}
bool MultiServerCallback::DisableCookieHandling() { return IsActive() ? wrapped_->DisableCookieHandling() : true; }
bool MultiServerCallback::OnData(const void* bytes, std::uint32_t length) {
    return Claim() ? wrapped_->OnData(bytes, length) : false;
}
void MultiServerCallback::OnComplete(int result) {
    if (Claim()) wrapped_->OnComplete(result);
    completed_.store(true, std::memory_order_release);
    Lock::Event::Set(&answered_);
    Release();
}

}  // namespace URL
}  // namespace Tarnwell
