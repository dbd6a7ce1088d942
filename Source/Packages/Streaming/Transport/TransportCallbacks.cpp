#include "Source/Packages/Streaming/Transport/TransportCallbacks.h"

#include "Source/Packages/Streaming/Transport/TransportSettings.h"

namespace Tarnwell::Streaming::Transport {

TransportHttpCallback::TransportHttpCallback(std::uint32_t expectedSize, std::string* output)
    : output_(output), timeoutMs_(GetTransportSettings().timeoutMs) {
    output_->clear();
    output_->reserve(expectedSize);
    Lock::Event::Init(&done_);
}

TransportHttpCallback::~TransportHttpCallback() { Lock::Event::Close(&done_); }

void TransportHttpCallback::GetRange(std::int64_t* first, std::int64_t* last) {
    *first = rangeFirst_;
    *last = rangeLast_;
}

bool TransportHttpCallback::IsSynchronous() { return GetTransportSettings().synchronous != 0; }

void TransportHttpCallback::WaitForCompletion() { Lock::Event::Wait(&done_); }

void TransportHttpCallback::GetCookie(const char** name, const char** value) {
    *name = cookieName_.empty() ? nullptr : cookieName_.c_str();
    *value = cookieValue_.empty() ? nullptr : cookieValue_.c_str();
}

bool TransportHttpCallback::OnData(const void* bytes, std::uint32_t length) {
    const std::int64_t wanted = rangeLast_ - rangeFirst_ + 1;
    if (std::int64_t(receivedBytes_) >= wanted) cancelled_ = true;
    if (length == 0 || cancelled_) return true;
    const std::int64_t missing = wanted - std::int64_t(receivedBytes_);
    const std::uint32_t taken = std::int64_t(length) > missing ? std::uint32_t(missing) : length;
    output_->append(static_cast<const char*>(bytes), taken);
    receivedBytes_ += taken;
    if (taken < length) cancelled_ = true;
    return true;
}

void TransportHttpCallback::OnComplete(int result) {
    result_ = result;
    if (result >= 0 && result <= 12) succeeded_ = result == URL::Success || result == URL::Cancelled;
    completed_.store(true, std::memory_order_release);
    Lock::Event::Set(&done_);
}

void TransportHttpCallback::SetRange(std::int64_t first, std::int64_t last) {
    rangeFirst_ = first;
    rangeLast_ = last;
    receivedBytes_ = 0;
    cancelled_ = false;
    succeeded_ = false;
    result_ = 0;
    completed_.store(false, std::memory_order_release);
    // A completion left over from a try that never started must not end
    // this try's wait early.
    Lock::Event::WaitTimeout(0, &done_);
}

void TransportHttpCallback::SetCookie(const std::string& name, const std::string& value) {
    cookieName_ = name;
    cookieValue_ = value;
}

}  // namespace Tarnwell::Streaming::Transport

namespace System_Streaming {

HttpCallback::HttpCallback() {
    text.reserve(1024);
    Tarnwell::Lock::Event::Init(&done_);
}

HttpCallback::~HttpCallback() { Tarnwell::Lock::Event::Close(&done_); }

bool HttpCallback::OnData(const void* bytes, std::uint32_t length) {
    if (text.size() + length > kMaxBody) return false;
    text.append(static_cast<const char*>(bytes), length);
    receivedBytes += length;
    return true;
}

void HttpCallback::OnComplete(int code) {
    result = code;
    completed.store(true, std::memory_order_release);
    Tarnwell::Lock::Event::Set(&done_);
}

void HttpCallback::Reset() {
    text.clear();
    receivedBytes = 0;
    result = 0;
    completed.store(false, std::memory_order_release);
    Tarnwell::Lock::Event::WaitTimeout(0, &done_);
}

void HttpCallback::Wait() { Tarnwell::Lock::Event::Wait(&done_); }

}  // namespace System_Streaming
