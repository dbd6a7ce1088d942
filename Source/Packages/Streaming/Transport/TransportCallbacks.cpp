/*
 * Collects the body of a download in OnData and its end in OnComplete, which stores the result,
 * raises a flag and sets the event that a waiter blocks on. The range callback stops storing at
 * the end of its range, while the text callback refuses data beyond a fixed size. SetRange or
 * Reset must come before another try, as they put the counts, flags and event back.
 */
#include "Source/Packages/Streaming/Transport/TransportCallbacks.h"

#include "Source/Packages/Streaming/Transport/TransportSettings.h"

namespace Tarnwell::Streaming::Transport {

// The output string is kept by pointer and must outlive this object. The time-out is copied here,
// so later changes to the settings do not reach it, whereas IsSynchronous reads them on each call.
TransportHttpCallback::TransportHttpCallback(std::uint32_t expectedSize, std::string* output)
    : m_output(output), m_timeoutMs(GetTransportSettings().timeoutMs) {
    m_output->clear();
    m_output->reserve(expectedSize);
    Lock::Event::Init(&m_done);
}

TransportHttpCallback::~TransportHttpCallback() { Lock::Event::Close(&m_done); }

void TransportHttpCallback::GetRange(std::int64_t* first, std::int64_t* last) {
    *first = m_rangeFirst;
    *last = m_rangeLast;
}

bool TransportHttpCallback::IsSynchronous() { return GetTransportSettings().synchronous != 0; }

void TransportHttpCallback::WaitForCompletion() { Lock::Event::Wait(&m_done); }

// An empty text is given as null. The pointers lead into the members, so they hold only until the
// next SetCookie or the end of this object.
void TransportHttpCallback::GetCookie(const char** name, const char** value) {
    *name = m_cookieName.empty() ? nullptr : m_cookieName.c_str();
    *value = m_cookieValue.empty() ? nullptr : m_cookieValue.c_str();
}

bool TransportHttpCallback::OnData(const void* bytes, std::uint32_t length) {
    // Both ends are included, so 0 to 99 wants 100 bytes. The initial 0 to -1 wants none, and
    // nothing is stored before SetRange.
    const std::int64_t wanted = m_rangeLast - m_rangeFirst + 1;
    if (std::int64_t(m_receivedBytes) >= wanted) m_cancelled = true;
    if (length == 0 || m_cancelled) return true;
    const std::int64_t missing = wanted - std::int64_t(m_receivedBytes);
    const std::uint32_t taken = std::int64_t(length) > missing ? std::uint32_t(missing) : length;
    m_output->append(static_cast<const char*>(bytes), taken);
    m_receivedBytes += taken;
    // With 20 bytes missing, a block of 50 gives 20 and sets the flag. A block that fits exactly
    // leaves it to the next call.
    if (taken < length) m_cancelled = true;
    return true;
}

void TransportHttpCallback::OnComplete(int result) {
    m_result = result;
    // A full range sets the cancel flag, so an end by cancellation counts as success too. Codes
    // outside 0 to 12 leave m_succeeded as it was.
    if (result >= 0 && result <= 12) m_succeeded = result == URL::Success || result == URL::Cancelled;
    m_completed.store(true, std::memory_order_release);
    Lock::Event::Set(&m_done);
}

void TransportHttpCallback::SetRange(std::int64_t first, std::int64_t last) {
    // The output string is not emptied here, so bytes of the new range go behind those already
    // stored.
    m_rangeFirst = first;
    m_rangeLast = last;
    m_receivedBytes = 0;
    m_cancelled = false;
    m_succeeded = false;
    m_result = 0;
    m_completed.store(false, std::memory_order_release);
    // A completion left over from a try that never started must not end
    // this try's wait early.
    Lock::Event::WaitTimeout(0, &m_done);
}

void TransportHttpCallback::SetCookie(const std::string& name, const std::string& value) {
    m_cookieName = name;
    m_cookieValue = value;
}

}  // namespace Tarnwell::Streaming::Transport

namespace System_Streaming {

HttpCallback::HttpCallback() {
    text.reserve(1024);
    Tarnwell::Lock::Event::Init(&m_done);
}

HttpCallback::~HttpCallback() { Tarnwell::Lock::Event::Close(&m_done); }

bool HttpCallback::OnData(const void* bytes, std::uint32_t length) {
    // A block that would pass the limit is refused whole; what came before it stays in text.
    if (text.size() + length > kMaxBody) return false;
    text.append(static_cast<const char*>(bytes), length);
    receivedBytes += length;
    return true;
}

void HttpCallback::OnComplete(int code) {
    result = code;
    // The release store comes after the result, so a thread that loads true with acquire also sees
    // the result.
    completed.store(true, std::memory_order_release);
    Tarnwell::Lock::Event::Set(&m_done);
}

void HttpCallback::Reset() {
    text.clear();
    receivedBytes = 0;
    result = 0;
    completed.store(false, std::memory_order_release);
    Tarnwell::Lock::Event::WaitTimeout(0, &m_done);
}

void HttpCallback::Wait() { Tarnwell::Lock::Event::Wait(&m_done); }

}  // namespace System_Streaming
