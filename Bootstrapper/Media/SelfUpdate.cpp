/*
 * Fetches a newer setup as a streamed file and unpacks it into the setup folder. A
 * SelfUpdateContext compares build numbers, asks for the latest version if none is known, starts
 * streaming, makes the download local block by block and then extracts it. StartStreaming has to
 * come before the download, because it installs the range fetcher and fills the server list which
 * that fetcher shares through SetupServerList. Failures are thrown as exceptions, while a cancel
 * request simply returns; the destructor releases whatever was opened or started.
 */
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
        : m_buffer(static_cast<char*>(buffer)), m_offset(offset), m_length(length) {
        Tarnwell::Lock::Event::Init(&m_done);
    }
    ~RangeCallback() override { Tarnwell::Lock::Event::Close(&m_done); }

    // The last position is inclusive, hence the minus one: offset 100 with length 50 asks for
    // bytes 100 to 149.
    void GetRange(std::int64_t* first, std::int64_t* last) override {
        *first = m_offset;
        *last = m_offset + m_length - 1;
    }
    unsigned int GetTimeoutMs() override { return 15000; }
    bool IsSynchronous() override { return true; }
    void WaitForCompletion() override { Tarnwell::Lock::Event::Wait(&m_done); }
    bool OnData(const void* bytes, std::uint32_t length) override {
        // The received count never exceeds the length, so this unsigned subtraction cannot wrap.
        // Comparing with the room that is left keeps the copy inside the caller's buffer when a
        // server sends too much.
        if (length > m_length - m_received) return false;
        std::memcpy(m_buffer + m_received, bytes, length);
        m_received += length;
        return true;
    }
    void OnComplete(int result) override {
        m_status = result;
        Tarnwell::Lock::Event::Set(&m_done);
    }
    // A zero status is not enough: a short answer would leave the end of the buffer unfilled.
    bool Succeeded() const { return m_status == 0 && m_received == m_length; }

private:
    char* m_buffer;
    std::int64_t m_offset;
    std::uint32_t m_length;
    std::uint32_t m_received = 0;
    int m_status = -1;
    Tarnwell::Lock::Event m_done;
};

// The streamed setup's data comes from every location of the manifest:
// the address's own location is cut off and the rest asked of the list.
bool FetchFromServers(const std::string& url, void* buffer, std::int64_t offset, std::uint32_t length) {
    ServerList& servers = SetupServerList();
    std::string path;
    // The first location that is a prefix of the address, ignoring case, is the one cut off. An
    // address that matches none, or has nothing after its location, leaves the path empty and the
    // fetch fails.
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

// The list is created on the first call and lives until the process ends, so servers added by
// StartStreaming are the ones FetchFromServers sees.
ServerList& SetupServerList() {
    static ServerList servers;
    return servers;
}

SelfUpdateContext::SelfUpdateContext(std::string manifestUrl, int latestVersion, UiController* progress)
    : m_manifestUrl(std::move(manifestUrl)), m_latestVersion(latestVersion), m_progress(progress) {
    SetupPaths& paths = SetupPaths::Get();
    isSetupName = LaunchManager::IsSetupProcessName();
    ownBuild = paths.GetOwnBuild();
    installedBuild = paths.setupAppBuild;
}

// Undoes DownloadReplacementSetup and StartStreaming in reverse: the file handle is closed while
// streaming still runs, and the fetcher is detached before the streaming build and streaming
// itself go.
SelfUpdateContext::~SelfUpdateContext() {
    if (m_download) Tarnwell::File::CloseUnwritten(m_download);  // a finished download was closed and checked before
    if (m_streaming) {
        Tarnwell::Storage::SetRangeFetcher(nullptr);
        RemoveStreamingBuild();
        Tarnwell::Streaming::ShutdownStreaming();
    }
}

// With own build 5, installed build 7 and latest version 7, no update is needed, yet a newer setup
// is known: the installed one can stand in for a download.
bool SelfUpdateContext::IsUpdateNeeded() const { return std::max(ownBuild, installedBuild) < m_latestVersion; }
bool SelfUpdateContext::IsNewerSetupKnown() const { return std::max(installedBuild, m_latestVersion) > ownBuild; }

void SelfUpdateContext::QueryPatchService() {
    // Zero means that no version is known yet; a version given to the constructor, or found by an
    // earlier query, is kept together with its manifest URL.
    if (m_latestVersion != 0) return;
    m_manifestUrl.clear();
    Versioner versioner;
    versioner.Check(m_manifestUrl, m_latestVersion);
}

void SelfUpdateContext::StartStreaming() {
    if (!Tarnwell::Streaming::InitializeStreaming(m_manifestUrl.c_str(), SetupPaths::Get().serviceFolder.c_str(),
                                                  nullptr, nullptr)) {
        SetupLog::Get().Printf("Failed to initialize streaming from %s.", m_manifestUrl.c_str());
        throw DownloadFailedException();
    }
    // Set only once initialization has succeeded, and before the steps below, so that the
    // destructor also cleans up if one of them throws.
    m_streaming = true;
    ServerList& servers = SetupServerList();
    const std::size_t known = servers.Size();
    std::size_t index = 0;
    // Skips as many non-empty locations as the list held at the start and adds the rest: with 2
    // known and 5 in the manifest, the third to fifth are added. The match is by position, not by
    // text, and the size is read beforehand because adding changes it.
    for (const auto& entry : Tarnwell::Streaming::Manifests::GetManifestSet()->servers)
        if (!entry.second.location.empty() && index++ >= known) servers.AddServer(entry.second.location.c_str());
    Tarnwell::Storage::SetRangeFetcher(&FetchFromServers);
    InstallStreamingBuild();
}

void SelfUpdateContext::DownloadReplacementSetup() {
    const std::string& path = SetupPaths::Get().setupDownloadPath;
    if (!Tarnwell::File::OpenFile(path.c_str(), Tarnwell::File::kModeRead | Tarnwell::File::kModeShareRead,
                                  &m_download) ||
        !m_download) {
        m_download = nullptr;
        SetupLog::Get().Printf("Failed to open file or preallocate space for %s.", path.c_str());
        throw OpenFileException();
    }
    Tarnwell::File::FileInfo info{};
    const std::int64_t size = Tarnwell::File::GetFileInfo(m_download, &info) ? std::int64_t(info.size) : 0;
    const std::int64_t block = Tarnwell::Storage::GetBlockSize();
    const int step = m_progress ? m_progress->GetStage() : 0;
    // Walks the file in blocks, the last one cut to what remains: size 10 with block 4 gives
    // lengths 4, 4 and 2, and progress 0.4, 0.8 and 1.0.
    for (std::int64_t offset = 0; offset < size;) {
        // A cancel leaves without an exception and with the handle still open for the destructor,
        // so a normal return does not prove that the file is complete.
        if (m_progress && m_progress->IsCancelRequested()) return;
        const std::int64_t length = std::min(block, size - offset);
        // Ranges that are already local are not requested again, but they still count towards the
        // progress.
        if (!Tarnwell::Streaming::IsRangeAvailable(m_download, offset, length) &&
            !Tarnwell::Streaming::MakeRangeLocal(m_download, offset, length, nullptr, 0)) {
            SetupLog::Get().Write("Failed to download replacement Setup executable.");
            throw DownloadFailedException();
        }
        offset += length;
        if (m_progress) m_progress->SetStage(step, float(double(offset) / double(size)));
    }
}

// A downloaded setup runs as the next setup, so nothing in it is read
// before its signature proves it the publisher's.
void SelfUpdateContext::ExtractSetupUpdate() {
    if (m_progress && m_progress->IsCancelRequested()) return;
    if (m_progress) m_progress->SetStage(2, 0.0f);
    SetupPaths& paths = SetupPaths::Get();
    const char* name = Tarnwell::String::GetFileName(paths.setupDownloadPath.c_str());
    HKArchive archive = 0;
    if (!KFileOpenArchive(paths.setupDownloadPath.c_str(), 0, 0, &archive) || !archive) {
        SetupLog::Get().Printf("Failed to open file as archive (%s).", name);
        throw OpenFileException();
    }
    uint32_t level = 0;
    // Both a failed check and any level other than the expected one end here. The archive has no
    // owner yet, so it must be closed by hand before the throw.
    if (!KFileAuthenticateArchive(archive, &level) || level != kAuthentic) {
        KFileCloseUnchangedArchive(archive);
        SetupLog::Get().Printf("The downloaded setup (%s) is not signed by the publisher.", name);
        throw DownloadFailedException();
    }
    // From here the extractor owns the archive and closes it, even when Extract throws.
    ArchiveExtractor extractor(paths.setupFolder, archive, m_progress);
    extractor.Extract("");
    if (m_progress) m_progress->SetStage(2, 1.0f);
}

}  // namespace Bootstrapper
