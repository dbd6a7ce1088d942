#include "Bootstrapper/Media/SelfUpdate.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "Bootstrapper/Core/Errors.h"
#include "Bootstrapper/Core/LaunchManager.h"
#include "Bootstrapper/Core/SetupLog.h"
#include "Bootstrapper/Core/SetupPaths.h"
#include "Bootstrapper/Core/UiController.h"
#include "Bootstrapper/Core/Versioner.h"
#include "Bootstrapper/Media/Extraction.h"
#include "Bootstrapper/Media/ServerList.h"
#include "Bootstrapper/Media/StreamingBuild.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Streaming/Manifest/ManifestSet.h"
#include "Source/Packages/Streaming/Storage/RangeAvailability.h"
#include "Source/Packages/Streaming/Storage/StorageSettings.h"
#include "Source/Packages/Streaming/Storage/StorageSources.h"
#include "Source/Packages/Streaming/Storage/Streaming.h"
#include "Source/Packages/Streaming/Storage/StreamingRequests.h"
#include "Tarnwell/Sys/Lock/Event.h"
#include "Tarnwell/Sys/String/Path.h"

namespace Bootstrapper {
namespace {

// An archive is authentic at this level of the strong signature check.
constexpr uint32_t kAuthentic = 5;

// One byte range into the caller's buffer; the list download waits for it.
class RangeCallback : public Tarnwell::URL::DownloadCallback {
public:
    RangeCallback(void* buffer, std::int64_t offset, std::uint32_t length)
        : buffer_(static_cast<char*>(buffer)), offset_(offset), length_(length) {
        Tarnwell::Lock::Event::Init(&done_);
    }
    ~RangeCallback() override { Tarnwell::Lock::Event::Close(&done_); }

    void GetRange(std::int64_t* first, std::int64_t* last) override {
        *first = offset_;
        *last = offset_ + length_ - 1;
    }
    unsigned int GetTimeoutMs() override { return 15000; }
    bool IsSynchronous() override { return true; }
    void WaitForCompletion() override { Tarnwell::Lock::Event::Wait(&done_); }
    bool OnData(const void* bytes, std::uint32_t length) override {
        if (length > length_ - received_) return false;
        std::memcpy(buffer_ + received_, bytes, length);
        received_ += length;
        return true;
    }
    void OnComplete(int result) override {
        status_ = result;
        Tarnwell::Lock::Event::Set(&done_);
    }
    bool Succeeded() const { return status_ == 0 && received_ == length_; }

private:
    char* buffer_;
    std::int64_t offset_;
    std::uint32_t length_;
    std::uint32_t received_ = 0;
    int status_ = -1;
    Tarnwell::Lock::Event done_;
};

// The streamed setup's data comes from every location of the manifest:
// the address's own location is cut off and the rest asked of the list.
bool FetchFromServers(const std::string& url, void* buffer, std::int64_t offset, std::uint32_t length) {
    ServerList& servers = SetupServerList();
    std::string path;
    for (const ServerList::Location& entry : servers.Snapshot()) {
        if (!entry.location.empty() && strncasecmp(url.c_str(), entry.location.c_str(), entry.location.size()) == 0) {
            path = url.substr(entry.location.size());
            break;
        }
    }
    if (path.empty()) return false;
    RangeCallback callback(buffer, offset, length);
    return servers.Download(path.c_str(), callback) && callback.Succeeded();
}

}  // namespace

ServerList& SetupServerList() {
    static ServerList servers;
    return servers;
}

SelfUpdateContext::SelfUpdateContext(std::string manifestUrl, int latestVersion, UiController* progress)
    : manifestUrl_(std::move(manifestUrl)), latestVersion_(latestVersion), progress_(progress) {
    SetupPaths& paths = SetupPaths::Get();
    isSetupName = LaunchManager::IsSetupProcessName();
    ownBuild = paths.GetOwnBuild();
    installedBuild = paths.setupAppBuild;
}

SelfUpdateContext::~SelfUpdateContext() {
    if (download_) Tarnwell::File::CloseFile(download_);
    if (streaming_) {
        Tarnwell::Storage::SetRangeFetcher(nullptr);
        RemoveStreamingBuild();
        Tarnwell::Streaming::ShutdownStreaming();
    }
}

bool SelfUpdateContext::IsUpdateNeeded() const { return std::max(ownBuild, installedBuild) < latestVersion_; }
bool SelfUpdateContext::IsNewerSetupKnown() const { return std::max(installedBuild, latestVersion_) > ownBuild; }

void SelfUpdateContext::QueryPatchService() {
    if (latestVersion_ != 0) return;
    manifestUrl_.clear();
    Versioner versioner;
    versioner.Check(manifestUrl_, latestVersion_);
}

void SelfUpdateContext::StartStreaming() {
    if (!Tarnwell::Streaming::InitializeStreaming(manifestUrl_.c_str(), SetupPaths::Get().serviceFolder.c_str(),
                                                  nullptr, nullptr)) {
        SetupLog::Get().Printf("Failed to initialize streaming from %s.", manifestUrl_.c_str());
        throw new DownloadFailedException;
    }
    streaming_ = true;
    ServerList& servers = SetupServerList();
    const std::size_t known = servers.Size();
    std::size_t index = 0;
    for (const auto& entry : Tarnwell::Streaming::Manifests::GetManifestSet()->servers)
        if (!entry.second.location.empty() && index++ >= known) servers.AddServer(entry.second.location.c_str());
    Tarnwell::Storage::SetRangeFetcher(&FetchFromServers);
    InstallStreamingBuild();
}

void SelfUpdateContext::DownloadReplacementSetup() {
    const std::string& path = SetupPaths::Get().setupDownloadPath;
    if (!Tarnwell::File::OpenFile(path.c_str(), Tarnwell::File::kModeRead | Tarnwell::File::kModeShareRead,
                                  &download_) ||
        !download_) {
        download_ = nullptr;
        SetupLog::Get().Printf("Failed to open file or preallocate space for %s.", path.c_str());
        throw new OpenFileException;
    }
    Tarnwell::File::FileInfo info{};
    const std::int64_t size = Tarnwell::File::GetFileInfo(download_, &info) ? std::int64_t(info.size) : 0;
    const std::int64_t block = Tarnwell::Storage::GetBlockSize();
    const int step = progress_ ? progress_->GetStage() : 0;
    for (std::int64_t offset = 0; offset < size;) {
        if (progress_ && progress_->IsCancelRequested()) return;
        const std::int64_t length = std::min(block, size - offset);
        if (!Tarnwell::Streaming::IsRangeAvailable(download_, offset, length) &&
            !Tarnwell::Streaming::MakeRangeLocal(download_, offset, length, nullptr, 0)) {
            SetupLog::Get().Write("Failed to download replacement Setup executable.");
            throw new DownloadFailedException;
        }
        offset += length;
        if (progress_) progress_->SetStage(step, float(double(offset) / double(size)));
    }
}

// A downloaded setup runs as the next setup, so nothing in it is read
// before its signature proves it the publisher's.
void SelfUpdateContext::ExtractSetupUpdate() {
    if (progress_ && progress_->IsCancelRequested()) return;
    if (progress_) progress_->SetStage(2, 0.0f);
    SetupPaths& paths = SetupPaths::Get();
    const char* name = Tarnwell::String::GetFileName(paths.setupDownloadPath.c_str());
    HKArchive archive = 0;
    if (!KFileOpenArchive(paths.setupDownloadPath.c_str(), 0, 0, &archive) || !archive) {
        SetupLog::Get().Printf("Failed to open file as archive (%s).", name);
        throw new OpenFileException;
    }
    uint32_t level = 0;
    if (!KFileAuthenticateArchive(archive, &level) || level != kAuthentic) {
        KFileCloseArchive(archive);
        SetupLog::Get().Printf("The downloaded setup (%s) is not signed by the publisher.", name);
        throw new DownloadFailedException;
    }
    ArchiveExtractor extractor(paths.setupFolder, archive, progress_);
    extractor.Extract("");
    if (progress_) progress_->SetStage(2, 1.0f);
}

}  // namespace Bootstrapper
