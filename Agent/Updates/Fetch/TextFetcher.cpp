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
    : externalEvent_(externalEvent), timeoutMs_(timeoutMs), url_(url), output_(&ownText_) {
    Tarnwell::Lock::Event::Init(&completion_);
}

TextFetcher::TextFetcher(const std::string& url, Tarnwell::Lock::Event* externalEvent, unsigned int timeoutMs,
                         std::string& output)
    : externalEvent_(externalEvent), timeoutMs_(timeoutMs), url_(url), output_(&output) {
    Tarnwell::Lock::Event::Init(&completion_);
}

TextFetcher::~TextFetcher() { Tarnwell::Lock::Event::Close(&completion_); }

bool TextFetcher::Fetch() {
    if (!Agent::IsPermittedServiceUrl(url_)) {
        OnComplete(Tarnwell::URL::Failed);
        return false;
    }
    return Tarnwell::URL::Download(url_.c_str(), this);
}

void TextFetcher::WaitForCompletion() { Tarnwell::Lock::Event::Wait(&completion_); }

bool TextFetcher::OnData(const void* bytes, std::uint32_t length) {
    if (output_->size() + length > kMaxTextBytes) return false;
    if (length) output_->append(static_cast<const char*>(bytes), length);
    return true;
}

void TextFetcher::OnComplete(int result) {
    if (result == Tarnwell::URL::Success && httpStatus_ == 204) output_->clear();
    completionCode_ = result;
    if (externalEvent_) Tarnwell::Lock::Event::Set(externalEvent_);
    Tarnwell::Lock::Event::Set(&completion_);
}

void TextFetcher::Reset() {
    output_->clear();
    httpStatus_ = 0;
}

FileFetcher::FileFetcher(const std::string& destination, bool createFolders, bool* ok,
                         Tarnwell::Lock::Event* externalEvent)
    : destination_(destination), createFolders_(createFolders), ok_(ok), externalEvent_(externalEvent) {
    Tarnwell::Lock::Event::Init(&completion_);
}

FileFetcher::~FileFetcher() {
    if (fd_ >= 0) ::close(fd_);
    Tarnwell::Lock::Event::Close(&completion_);
}

void FileFetcher::SetProgress(ProgressFn fn, void* user, void* extra) {
    progressFn_ = fn;
    progressUser_ = user;
    progressExtra_ = extra;
}

void FileFetcher::SetCancel(CancelFn fn, void* user) {
    cancelFn_ = fn;
    cancelUser_ = user;
}

bool FileFetcher::Fetch(const std::string& url) {
    if (!Agent::IsPermittedServiceUrl(url)) {
        OnComplete(Tarnwell::URL::Failed);
        return false;
    }
    return Tarnwell::URL::Download(url.c_str(), this);
}

void FileFetcher::WaitForCompletion() { Tarnwell::Lock::Event::Wait(&completion_); }

bool FileFetcher::Refuse() {
    if (ok_) *ok_ = false;
    return false;
}

bool FileFetcher::OpenDestination() {
    const std::string folder = FolderOf(destination_);
    if (!folder.empty() && createFolders_ && !Tarnwell::File::IsDirectory(folder.c_str()))
        Tarnwell::File::CreateDirectory(folder.c_str(), true);
    fd_ = ::open(destination_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    return fd_ >= 0;
}

bool FileFetcher::OnData(const void* bytes, std::uint32_t length) {
    if (ok_) *ok_ = true;
    if (destination_.empty()) return Refuse();
    if (fd_ < 0 && !OpenDestination()) return Refuse();
    if (progressFn_) {
        received_ += length;
        progressFn_(received_, progressUser_, progressExtra_);
    }
    const char* at = static_cast<const char*>(bytes);
    for (std::uint32_t left = length; left > 0;) {
        const ssize_t written = ::write(fd_, at, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return Refuse();
        at += written;
        left -= static_cast<std::uint32_t>(written);
    }
    return true;
}

void FileFetcher::OnComplete(int result) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    completionCode_ = result;
    if (result != Tarnwell::URL::Success) destination_.clear();
    if (externalEvent_) Tarnwell::Lock::Event::Set(externalEvent_);
    Tarnwell::Lock::Event::Set(&completion_);
}

}  // namespace Zedaz
