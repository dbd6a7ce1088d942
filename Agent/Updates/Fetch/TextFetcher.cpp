#include "Agent/Updates/Fetch/TextFetcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Agent/Updates/Fetch/ServiceAddress.h"
#include "Tarnwell/Sys/File/File.h"

namespace Zedaz {

namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

}  // namespace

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
        OnComplete(Tarnwell::URL::Failed);
        return false;
    }
    return Tarnwell::URL::Download(m_url.c_str(), this);
}

void TextFetcher::WaitForCompletion() { Tarnwell::Lock::Event::Wait(&m_completion); }

bool TextFetcher::OnData(const void* bytes, std::uint32_t length) {
    if (m_output->size() + length > kMaxTextBytes) return false;
    if (length) m_output->append(static_cast<const char*>(bytes), length);
    return true;
}

void TextFetcher::OnComplete(int result) {
    if (result == Tarnwell::URL::Success && m_httpStatus == 204) m_output->clear();
    m_completionCode = result;
    if (m_externalEvent) Tarnwell::Lock::Event::Set(m_externalEvent);
    Tarnwell::Lock::Event::Set(&m_completion);
}

void TextFetcher::Reset() {
    m_output->clear();
    m_httpStatus = 0;
}

FileFetcher::FileFetcher(const std::string& destination, bool createFolders, bool* ok,
                         Tarnwell::Lock::Event* externalEvent)
    : m_destination(destination), m_createFolders(createFolders), m_ok(ok), m_externalEvent(externalEvent) {
    Tarnwell::Lock::Event::Init(&m_completion);
}

FileFetcher::~FileFetcher() {
    if (m_fd >= 0) ::close(m_fd);
    Tarnwell::Lock::Event::Close(&m_completion);
}

void FileFetcher::SetProgress(ProgressFn fn, void* user, void* extra) {
    m_progressFn = fn;
    m_progressUser = user;
    m_progressExtra = extra;
}

void FileFetcher::SetCancel(CancelFn fn, void* user) {
    m_cancelFn = fn;
    m_cancelUser = user;
}

bool FileFetcher::Fetch(const std::string& url) {
    if (!Agent::IsPermittedServiceUrl(url)) {
        OnComplete(Tarnwell::URL::Failed);
        return false;
    }
    return Tarnwell::URL::Download(url.c_str(), this);
}

void FileFetcher::WaitForCompletion() { Tarnwell::Lock::Event::Wait(&m_completion); }

bool FileFetcher::Refuse() {
    if (m_ok) *m_ok = false;
    return false;
}

bool FileFetcher::OpenDestination() {
    const std::string folder = FolderOf(m_destination);
    if (!folder.empty() && m_createFolders && !Tarnwell::File::IsDirectory(folder.c_str()))
        (void)Tarnwell::File::CreateDirectory(folder.c_str(), true);  // the open below fails without it
    m_fd = Tarnwell::File::OpenForWriting(m_destination.c_str(), O_RDWR | O_TRUNC);
    return m_fd >= 0;
}

bool FileFetcher::OnData(const void* bytes, std::uint32_t length) {
    if (m_ok) *m_ok = true;
    if (m_destination.empty()) return Refuse();
    if (m_fd < 0 && !OpenDestination()) return Refuse();
    if (m_progressFn) {
        m_received += length;
        m_progressFn(m_received, m_progressUser, m_progressExtra);
    }
    const char* at = static_cast<const char*>(bytes);
    for (std::uint32_t left = length; left > 0;) {
        const ssize_t written = ::write(m_fd, at, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return Refuse();
        at += written;
        left -= static_cast<std::uint32_t>(written);
    }
    return true;
}

void FileFetcher::OnComplete(int result) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_completionCode = result;
    if (result != Tarnwell::URL::Success) m_destination.clear();
    if (m_externalEvent) Tarnwell::Lock::Event::Set(m_externalEvent);
    Tarnwell::Lock::Event::Set(&m_completion);
}

}  // namespace Zedaz
