#include "Agent/Updates/Tasks/Patch/ArchiveHelper.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "Agent/Service/App/AgentLog.h"
#include "Source/Packages/Kivra/Archive/KFileQueries.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {

namespace {

std::string Slashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ArchiveName(HKArchive archive) {
    char name[1025] = {};
    if (!KFileGetArchiveName(archive, name, sizeof name)) return std::string();
    return name;
}

}  // namespace

ArchiveHelper::ArchiveHelper(const std::string& path, int32_t priority, int32_t kind, bool cache,
                             const char* stripPrefix)
    : path_(path), priority_(priority), kind_(kind), cache_(cache) {
    const std::string prefix = stripPrefix ? stripPrefix : "";
    if (!prefix.empty() && path_.compare(0, prefix.size(), prefix) == 0 && path_.size() > prefix.size() + 1)
        relativePath_ = path_.substr(prefix.size() + 1);
}

ArchiveHelper::~ArchiveHelper() { Close(); }

void ArchiveHelper::AddView(const std::string& view) {
    if (std::find(views_.begin(), views_.end(), view) == views_.end()) views_.push_back(view);
}

void ArchiveHelper::SetAlternateView(const std::string& name, int32_t priority) {
    alternateView_ = name;
    alternatePriority_ = priority;
}

void ArchiveHelper::SetPieceRange(int32_t first, int32_t last, int32_t pieceSize) {
    firstPiece_ = first;
    lastPiece_ = last;
    pieceSize_ = pieceSize;
}

bool ArchiveHelper::GetPieceRange(int64_t offset, int64_t size, int32_t& first, int32_t& last) const {
    first = last = -1;
    if (firstPiece_ < 0 || pieceSize_ <= 0) return false;
    const int64_t from = firstPiece_ + offset / pieceSize_;
    if (from < firstPiece_ || from > lastPiece_) return false;
    // Bytes that end on a piece boundary also wait for the following piece.
    const int64_t to = firstPiece_ + (offset + size) / pieceSize_;
    if (to < firstPiece_ || to > lastPiece_) return false;
    first = static_cast<int32_t>(from);
    last = static_cast<int32_t>(to);
    return true;
}

bool ArchiveHelper::OpenCache() {
    if (KFileOpenArchive(path_.c_str(), priority_, kCacheOpenFlags, &base_)) return true;
    base_ = 0;
    struct stat info;
    const bool missing = ::lstat(path_.c_str(), &info) != 0;
    if (!missing && ::unlink(path_.c_str()) != 0) return false;
    const std::string folder = path_.substr(0, path_.find_last_of('/'));
    if (!Tarnwell::File::IsDirectory(folder.c_str()) && !Tarnwell::File::CreateDirectory(folder.c_str(), true))
        return false;
    KvrCreateArchiveParams params;
    params.priority = priority_;
    params.openFlags = kCacheCreateFlags;
    params.options.sectorSize = kCacheSectorSize;
    params.options.rawChunkSize = static_cast<int32_t>(kCacheSectorSize);
    params.options.version3 = 0;
    params.options.setSizeOnClose = 1;
    if (KFileCreateArchiveEx(path_.c_str(), &base_, &params)) return true;
    base_ = 0;
    return false;
}

bool ArchiveHelper::OpenWithViews() {
    if (!KFileOpenArchive(path_.c_str(), priority_, kOpenFlags, &base_)) {
        base_ = 0;
        return false;
    }
    for (const std::string& view : views_) {
        HKArchive handle = 0;
        const int32_t priority = view == alternateView_ ? alternatePriority_ : priority_;
        if (!KFileOpenArchiveView(base_, view.c_str(), priority, &handle)) return false;
        viewHandles_.push_back(handle);
    }
    return true;
}

bool ArchiveHelper::Open() {
    if (cache_ ? OpenCache() : OpenWithViews()) return true;
    AgentErrorLog("Patch Application Initialization - Failed to open archive '%s'\n", path_.c_str());
    Close();
    return false;
}

void ArchiveHelper::Close() {
    CloseEnumerator();
    for (HKArchive view : viewHandles_) KFileCloseArchive(view);
    viewHandles_.clear();
    if (base_) KFileCloseArchive(base_);
    base_ = 0;
}

void ArchiveHelper::Discard() {
    enumerator_.reset();
    for (HKArchive view : viewHandles_) KFileCloseArchive(view);
    viewHandles_.clear();
    if (base_) KFileDiscardArchive(base_);
    base_ = 0;
}

Tarnwell::Kivra::Enumerator* ArchiveHelper::OpenNextEnumerator() {
    CloseEnumerator();
    if (!base_) return nullptr;
    std::string view;
    if (views_.empty()) {
        if (singlePassDone_) return nullptr;
        singlePassDone_ = true;
    } else {
        if (viewIndex_ >= views_.size()) return nullptr;
        view = views_[viewIndex_++];
    }
    AgentLog("Opening Enumerator for Archive/View %s#%s\n", path_.c_str(), view.c_str());
    KvrArchive* archive = GetArchivePtr(base_, true);
    if (!archive) return nullptr;
    enumerator_.reset(new Tarnwell::Kivra::KVREnumerator(archive, kEnumerateFlags, view.c_str()));
    ReleaseArchivePtr(archive);
    if (!enumerator_->Init()) enumerator_.reset();
    return enumerator_.get();
}

bool ArchiveHelper::OpenFile(const char* name, uint32_t flags, HKFile* out) {
    // A name listed by a view's enumeration opens through that view.
    HKArchive handle = base_;
    if (!views_.empty() && viewIndex_ > 0 && viewIndex_ <= viewHandles_.size()) handle = viewHandles_[viewIndex_ - 1];
    return KFileOpenFileEx(handle, name, nullptr, flags, out, nullptr, -1) == 1;
}

CacheResolver::CacheResolver(const std::string& dataPath, const std::string& archivePrefix, const std::string& locale,
                             const char* baseFolder)
    : namePattern_(Slashes(dataPath) + "Cache/%s%s-%s%s.kvr"),
      baseFolder_(baseFolder ? baseFolder : "base/"),
      dataPath_(Slashes(dataPath)),
      archivePrefix_(archivePrefix),
      locale_(locale) {}

std::string CacheResolver::CacheName(HKArchive archive, const std::string& kindWord) const {
    std::vector<uint8_t> metadata;
    if (!KFileGetArchivePatchMetadata(archive, &metadata) || metadata.empty()) return std::string();
    std::string dataset(metadata.begin(), std::find(metadata.begin(), metadata.end(), 0));
    if (dataset.empty() || dataset.find('/') != std::string::npos || dataset.find('\\') != std::string::npos ||
        dataset == "..")
        return std::string();
    const std::string base = BaseName(ArchiveName(archive));
    const size_t dash = base.find('-');
    std::string build = dash == std::string::npos ? std::string() : base.substr(dash, 9);
    build = build.substr(0, build.find_last_of('.'));
    const std::string folder = dataset == "base" ? baseFolder_ : dataset + "/";
    char name[2048];
    std::snprintf(name, sizeof name, namePattern_.c_str(), folder.c_str(), kindWord.c_str(), dataset.c_str(),
                  build.c_str());
    return name;
}

HKArchive CacheResolver::GetPatchCache(HKArchive archive) {
    const std::string base = BaseName(ArchiveName(archive));
    if (base.compare(0, archivePrefix_.size(), archivePrefix_) != 0) return 0;
    const std::string name = CacheName(archive, "patch");
    return name.empty() ? 0 : KFileFindOpenArchive(name.c_str());
}

HKArchive CacheResolver::GetSoundCache(HKArchive archive) {
    const std::string base = BaseName(ArchiveName(archive));
    std::string name;
    if (base.compare(0, archivePrefix_.size(), archivePrefix_) == 0) {
        name = CacheName(archive, "soundcache-patch");
    } else if (!locale_.empty() && base.find(locale_) != std::string::npos) {
        name = dataPath_ + "Cache/" + locale_ + "/soundcache-" + locale_ + ".kvr";
    } else if (::strcasecmp(base.c_str(), "sound.KVR") == 0) {
        name = dataPath_ + "Cache/soundcache-0.kvr";
    } else {
        for (int i = 1; i <= 4 && name.empty(); ++i)
            if (::strcasecmp(base.c_str(), ("expansion" + std::to_string(i) + ".KVR").c_str()) == 0)
                name = dataPath_ + "Cache/soundcache-" + std::to_string(i) + ".kvr";
    }
    return name.empty() ? 0 : KFileFindOpenArchive(name.c_str());
}

}  // namespace Agent
