#include "Source/Packages/Kivra/Archive/ArchiveEnumerator.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "Source/Packages/Kivra/Archive/KFileReport.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Format/KvrFileData.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Tarnwell/Sys/File/File.h"

namespace {
constexpr size_t kPathCapacity = 1024;
}  // namespace

namespace Tarnwell::Kivra {
namespace {

// Copies the part after the prefix; 6 when it does not fit.
int CopyOut(const std::string& text, size_t prefixLength, char* buffer, uint32_t size, int code) {
    const size_t length = text.size() - std::min(prefixLength, text.size());
    if (length >= size) return kEnumNameTooLong;
    std::memcpy(buffer, text.data() + prefixLength, length);
    buffer[length] = '\0';
    return code;
}

}  // namespace

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

Enumerator::Enumerator(KvrArchive* archive, uint32_t flags, const char* prefix) : archive_(archive), flags_(flags) {
    AddArchiveReference(archive_);
    SetPrefix(prefix);
}

Enumerator::~Enumerator() { ReleaseArchivePtr(archive_); }

void Enumerator::SetPrefix(const char* path) {
    prefix_.assign(path ? path : "");
    if (prefix_.size() > kPathCapacity) prefix_.resize(kPathCapacity);
    std::replace(prefix_.begin(), prefix_.end(), '/', '\\');
    if (!prefix_.empty() && prefix_.back() != '\\') prefix_ += '\\';
}

// --- name list ------------------------------------------------------------

KVREnumerator::KVREnumerator(KvrArchive* archive, uint32_t flags, const char* prefix)
    : Enumerator(archive, flags, prefix) {
    RememberPrefixFolder();
}

KVREnumerator::~KVREnumerator() {
    if (!acquired_) return;
    std::lock_guard<std::recursive_mutex> lock(archive_->mutex);
    archive_->ReleaseNames();
}

void KVREnumerator::RememberPrefixFolder() {
    reported_.clear();
    if (!prefix_.empty()) reported_.insert(prefix_.substr(0, prefix_.size() - 1));
}

bool KVREnumerator::Init() {
    std::lock_guard<std::recursive_mutex> lock(archive_->mutex);
    namesLoaded_ = archive_->AcquireNames();
    acquired_ = true;
    position_ = 0;
    return namesLoaded_;
}

bool KVREnumerator::Reset(const char* prefix) {
    SetPrefix(prefix);
    RememberPrefixFolder();
    position_ = 0;
    return true;
}

size_t KVREnumerator::Count() const { return archive_->names.size(); }
const KvrNameRecord* KVREnumerator::At(size_t i) const { return &archive_->names[i]; }

// The outermost folder between the prefix and the name not reported yet.
bool KVREnumerator::TakeFolder(const std::string& name, std::string* folder) {
    size_t cut = name.rfind('\\');
    std::string remembered;
    while (cut != std::string::npos && cut > 0) {
        const std::string candidate = name.substr(0, cut);
        if (reported_.count(candidate)) {
            if (remembered.empty()) return false;
            reported_.insert(remembered);
            *folder = remembered;
            return true;
        }
        remembered = candidate;
        cut = name.rfind('\\', cut - 1);
    }
    return false;
}

bool KVREnumerator::IsDeletionMarker(const char* name) const {
    uint32_t slot = 0;
    KvrBlockEntry e;
    if (!archive_->FindName(name, &slot) || !archive_->GetBlockEntry(archive_->hashes[slot].blockIndex, &e))
        return false;
    return (e.flags & System_Kivra::kFileDeleteMarker) != 0;
}

int KVREnumerator::Next(char* buffer, uint32_t size) {
    const bool recursive = flags_ & kEnumRecursive;
    while (position_ < Count()) {
        const KvrNameRecord* r = At(position_);
        if (r->blockIndex == -1 || !r->name || strncasecmp(r->name, prefix_.c_str(), prefix_.size()) != 0) {
            ++position_;
            continue;
        }
        const std::string name = r->name;
        std::string folder;
        if ((flags_ & kEnumFolders) && TakeFolder(name, &folder)) {
            if (folder.size() - prefix_.size() >= size) {
                position_ = Count();
                return kEnumNameTooLong;
            }
            if (!recursive && folder.find('\\', prefix_.size()) != std::string::npos) {
                ++position_;
                continue;
            }
            return CopyOut(folder, prefix_.size(), buffer, size, kEnumFolder);
        }
        if (!(flags_ & (kEnumFiles | kEnumDeletionMarkers)) ||
            (!recursive && name.find('\\', prefix_.size()) != std::string::npos)) {
            ++position_;
            continue;
        }
        int code = kEnumFile;
        if (IsDeletionMarker(r->name)) {
            if (!(flags_ & kEnumDeletionMarkers)) {
                ++position_;
                continue;
            }
            code = kEnumDeletionMarker;
        }
        const int result = CopyOut(name, prefix_.size(), buffer, size, code);
        position_ = result == kEnumNameTooLong ? Count() : position_ + 1;
        return result;
    }
    return namesLoaded_ ? kEnumDone : kEnumDoneNamesFailed;
}

bool KVREnumeratorBlockOrder::Init() {
    const bool loaded = KVREnumerator::Init();
    std::lock_guard<std::recursive_mutex> lock(archive_->mutex);
    pairs_.clear();
    for (const KvrNameRecord& r : archive_->names)
        if (r.blockIndex != -1) pairs_.push_back(r);
    std::stable_sort(pairs_.begin(), pairs_.end(),
                     [](const KvrNameRecord& x, const KvrNameRecord& y) { return x.blockIndex < y.blockIndex; });
    namesLoaded_ = loaded;
    return true;
}

// --- folders on disk --------------------------------------------------------

namespace {

struct Listing {
    std::vector<std::string> files;
    std::vector<std::string> folders;
};

bool Collect(Tarnwell::File::DirEntry* e) {
    auto* l = static_cast<Listing*>(e->userData);
    if (!std::strcmp(e->name, ".") || !std::strcmp(e->name, "..")) return true;
    std::string path = std::string(e->directory) + "/" + e->name;
    (e->isDirectory ? l->folders : l->files).push_back(std::move(path));
    return true;
}

std::string DiskPath(std::string prefix) {
    std::replace(prefix.begin(), prefix.end(), '\\', '/');
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    return prefix;
}

}  // namespace

bool OnDiskEnumerator::List(const std::string& folder, bool foldersFirst) {
    Listing l;
    if (!Tarnwell::File::ProcessDir(folder.c_str(), &l, &Collect, true)) return false;
    files_.insert(files_.end(), l.files.begin(), l.files.end());
    if (foldersFirst) folders_.insert(folders_.begin(), l.folders.begin(), l.folders.end());
    else folders_.insert(folders_.end(), l.folders.begin(), l.folders.end());
    return true;
}

bool OnDiskEnumerator::Init() {
    const std::string root = DiskPath(prefix_);
    return Tarnwell::File::GetPathType(root.c_str()) == Tarnwell::File::kPathDirectory && List(root, false);
}

int OnDiskEnumerator::Copy(const std::string& path, char* buffer, uint32_t size, int code) {
    std::string shown = path;
    std::replace(shown.begin(), shown.end(), '/', '\\');
    const int result = CopyOut(shown, DiskPath(prefix_).size() + 1, buffer, size, code);
    if (result == kEnumNameTooLong) {
        files_.clear();
        folders_.clear();
    }
    return result;
}

int OnDiskEnumerator::Next(char* buffer, uint32_t size) {
    for (;;) {
        while (!files_.empty()) {
            const std::string path = files_.front();
            files_.pop_front();
            if (flags_ & kEnumFiles) return Copy(path, buffer, size, kEnumFile);
        }
        if (folders_.empty()) return kEnumDone;
        const std::string folder = folders_.front();
        folders_.pop_front();
        if (flags_ & kEnumRecursive) List(folder, true);
        if (flags_ & kEnumFolders) return Copy(folder, buffer, size, kEnumFolder);
    }
}

}  // namespace Tarnwell::Kivra

using Tarnwell::Kivra::Enumerator;

bool KFileOpenArchiveEnumerator(HKArchive handle, const char* prefix, uint32_t flags, HKEnumerator* out) {
    if (out) *out = nullptr;
    if (!out) return false;
    ArchivePtrGuard a(handle);
    if (!a) return false;
    std::string path = a->prefix + (prefix ? prefix : "");
    if (path.size() > kPathCapacity) path.resize(kPathCapacity);
    if (a->baseArchive) {
        const HKArchive base = a->baseArchive;
        a.Reset(0);
        return KFileOpenArchiveEnumerator(base, path.c_str(), flags, out);
    }
    if (!(flags & (kEnumFiles | kEnumFolders))) {
        System_Kivra::ReportError("KFileOpenArchiveEnumerator-", KFILE_ERROR_INVALID_PARAMETER);
        return false;
    }
    Enumerator* e = nullptr;
    if (!a->baseStream) e = new (std::nothrow) Tarnwell::Kivra::OnDiskEnumerator(a.Get(), flags, path.c_str());
    else if (flags & kEnumBlockOrder)
        e = new (std::nothrow) Tarnwell::Kivra::KVREnumeratorBlockOrder(a.Get(), flags, path.c_str());
    else e = new (std::nothrow) Tarnwell::Kivra::KVREnumerator(a.Get(), flags, path.c_str());
    if (!e || !e->Init()) {
        delete e;
        return false;
    }
    *out = e;
    return true;
}

int KFileEnumeratorNext(HKEnumerator e, char* buffer, uint32_t size) {
    if (!e || !buffer || size == 0) return kEnumDone;
    return e->Next(buffer, size);
}

bool KFileEnumeratorReset(HKEnumerator e, const char* prefix) { return e && e->Reset(prefix); }

bool KFileCloseArchiveEnumerator(HKEnumerator e) {
    delete e;
    return true;
}
