/*
 * Lists names below a prefix, each returned relative to it with '\' separators.
 * KFileOpenArchiveEnumerator resolves the handle, sends a view on to its base archive, chooses the
 * class and runs Init, which has to succeed before Next is used. The name-list classes walk
 * records by position and keep a set of folders already returned; the disk class works off two
 * queues of paths. A name that does not fit ends the listing. Closing deletes the enumerator,
 * which gives back a held name list and then the archive reference.
 */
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
    // The terminating zero needs a byte too: a 7-character name fits a size of 8 but not of 7.
    if (length >= size) return kEnumNameTooLong;
    std::memcpy(buffer, text.data() + prefixLength, length);
    buffer[length] = '\0';
    return code;
}

}  // namespace

// Makes folders that differ only in case one entry of m_reported, in line with the case-blind
// prefix test in Next.
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

Enumerator::Enumerator(KvrArchive* archive, uint32_t flags, const char* prefix) : m_archive(archive), m_flags(flags) {
    AddArchiveReference(m_archive);
    SetPrefix(prefix);
}

Enumerator::~Enumerator() { ReleaseArchivePtr(m_archive); }

void Enumerator::SetPrefix(const char* path) {
    m_prefix.assign(path ? path : "");
    // The cut comes before the closing '\' is added, so the stored prefix can reach 1025
    // characters.
    if (m_prefix.size() > kPathCapacity) m_prefix.resize(kPathCapacity);
    std::replace(m_prefix.begin(), m_prefix.end(), '/', '\\');
    if (!m_prefix.empty() && m_prefix.back() != '\\') m_prefix += '\\';
}

// --- name list ------------------------------------------------------------

KVREnumerator::KVREnumerator(KvrArchive* archive, uint32_t flags, const char* prefix)
    : Enumerator(archive, flags, prefix) {
    RememberPrefixFolder();
}

KVREnumerator::~KVREnumerator() {
    // m_acquired is set even when the names failed to load, so a failed AcquireNames is released
    // too. The base destructor drops the archive reference only after this body, so the archive is
    // still there to lock.
    if (!m_acquired) return;
    std::lock_guard<std::recursive_mutex> lock(m_archive->mutex);
    m_archive->ReleaseNames();
}

void KVREnumerator::RememberPrefixFolder() {
    m_reported.clear();
    // Stored without its closing '\', the form TakeFolder compares, so that its climb stops at the
    // prefix folder.
    if (!m_prefix.empty()) m_reported.insert(m_prefix.substr(0, m_prefix.size() - 1));
}

bool KVREnumerator::Init() {
    std::lock_guard<std::recursive_mutex> lock(m_archive->mutex);
    m_namesLoaded = m_archive->AcquireNames();
    m_acquired = true;
    m_position = 0;
    return m_namesLoaded;
}

bool KVREnumerator::Reset(const char* prefix) {
    SetPrefix(prefix);
    RememberPrefixFolder();
    m_position = 0;
    return true;
}

size_t KVREnumerator::Count() const { return m_archive->names.size(); }
const KvrNameRecord* KVREnumerator::At(size_t i) const { return &m_archive->names[i]; }

// The outermost folder between the prefix and the name not reported yet.
bool KVREnumerator::TakeFolder(const std::string& name, std::string* folder) {
    // Climbs from the deepest folder outwards until it meets a reported one, then gives the last
    // one passed. With prefix "a\" and the name "a\b\c\d.txt", the first call gives "a\b", the
    // second "a\b\c", and the third finds "a\b\c" reported at once and returns false.
    size_t cut = name.rfind('\\');
    std::string remembered;
    while (cut != std::string::npos && cut > 0) {
        const std::string candidate = name.substr(0, cut);
        if (m_reported.count(candidate)) {
            if (remembered.empty()) return false;
            m_reported.insert(remembered);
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
    // A name without a hash slot or block entry counts as no marker, so Next treats it as an
    // ordinary file.
    if (!m_archive->FindName(name, &slot) || !m_archive->GetBlockEntry(m_archive->hashes[slot].blockIndex, &e))
        return false;
    return (e.flags & System_Kivra::kFileDeleteMarker) != 0;
}

int KVREnumerator::Next(char* buffer, uint32_t size) {
    const bool recursive = m_flags & kEnumRecursive;
    while (m_position < Count()) {
        const KvrNameRecord* r = At(m_position);
        if (r->blockIndex == -1 || !r->name || strncasecmp(r->name, m_prefix.c_str(), m_prefix.size()) != 0) {
            ++m_position;
            continue;
        }
        const std::string name = r->name;
        std::string folder;
        if ((m_flags & kEnumFolders) && TakeFolder(name, &folder)) {
            if (folder.size() - m_prefix.size() >= size) {
                // Moving to the end makes the next call report the end instead of going on past
                // the name that did not fit.
                m_position = Count();
                return kEnumNameTooLong;
            }
            // Without recursion only the first level counts. Under "a\", the name "a\b\c\d.txt"
            // gives "b" once; the next pass finds "a\b\c", whose '\' after the prefix drops the
            // whole name.
            if (!recursive && folder.find('\\', m_prefix.size()) != std::string::npos) {
                ++m_position;
                continue;
            }
            // m_position stays put, so the next call looks at the same name again, for its next
            // folder level and at last for the file itself.
            return CopyOut(folder, m_prefix.size(), buffer, size, kEnumFolder);
        }
        if (!(m_flags & (kEnumFiles | kEnumDeletionMarkers)) ||
            (!recursive && name.find('\\', m_prefix.size()) != std::string::npos)) {
            ++m_position;
            continue;
        }
        int code = kEnumFile;
        if (IsDeletionMarker(r->name)) {
            if (!(m_flags & kEnumDeletionMarkers)) {
                ++m_position;
                continue;
            }
            code = kEnumDeletionMarker;
        }
        const int result = CopyOut(name, m_prefix.size(), buffer, size, code);
        m_position = result == kEnumNameTooLong ? Count() : m_position + 1;
        return result;
    }
    return m_namesLoaded ? kEnumDone : kEnumDoneNamesFailed;
}

bool KVREnumeratorBlockOrder::Init() {
    const bool loaded = KVREnumerator::Init();
    std::lock_guard<std::recursive_mutex> lock(m_archive->mutex);
    m_pairs.clear();
    for (const KvrNameRecord& r : m_archive->names)
        if (r.blockIndex != -1) m_pairs.push_back(r);
    // Records with equal block indexes keep their order from the name list.
    std::stable_sort(m_pairs.begin(), m_pairs.end(),
                     [](const KvrNameRecord& x, const KvrNameRecord& y) { return x.blockIndex < y.blockIndex; });
    m_namesLoaded = loaded;
    // Succeeds even when the names failed to load; Next then ends with kEnumDoneNamesFailed, where
    // the plain list refuses to open.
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

// Turns the stored prefix back into a disk path: "\data\" becomes "/data", while a lone "/" is
// kept.
std::string DiskPath(std::string prefix) {
    std::replace(prefix.begin(), prefix.end(), '\\', '/');
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    return prefix;
}

}  // namespace

bool OnDiskEnumerator::List(const std::string& folder, bool foldersFirst) {
    Listing l;
    if (!Tarnwell::File::ProcessDir(folder.c_str(), &l, &Collect, true)) return false;
    m_files.insert(m_files.end(), l.files.begin(), l.files.end());
    if (foldersFirst) m_folders.insert(m_folders.begin(), l.folders.begin(), l.folders.end());
    else m_folders.insert(m_folders.end(), l.folders.begin(), l.folders.end());
    return true;
}

bool OnDiskEnumerator::Init() {
    const std::string root = DiskPath(m_prefix);
    return Tarnwell::File::GetPathType(root.c_str()) == Tarnwell::File::kPathDirectory && List(root, false);
}

int OnDiskEnumerator::Copy(const std::string& path, char* buffer, uint32_t size, int code) {
    std::string shown = path;
    std::replace(shown.begin(), shown.end(), '/', '\\');
    // The extra 1 skips the separator: under "/data/maps" (10 characters) the path
    // "/data/maps/a/b.txt" loses 11 and is shown as "a\b.txt".
    const int result = CopyOut(shown, DiskPath(m_prefix).size() + 1, buffer, size, code);
    if (result == kEnumNameTooLong) {
        // With both queues empty the next call returns kEnumDone.
        m_files.clear();
        m_folders.clear();
    }
    return result;
}

int OnDiskEnumerator::Next(char* buffer, uint32_t size) {
    for (;;) {
        while (!m_files.empty()) {
            const std::string path = m_files.front();
            m_files.pop_front();
            if (m_flags & kEnumFiles) return Copy(path, buffer, size, kEnumFile);
        }
        if (m_folders.empty()) return kEnumDone;
        const std::string folder = m_folders.front();
        m_folders.pop_front();
        // The contents are queued before the folder's own name is returned, yet come out after it,
        // since they wait for later calls. Subfolders go to the front, so a branch is finished
        // before its siblings.
        if (m_flags & kEnumRecursive) List(folder, true);
        if (m_flags & kEnumFolders) return Copy(folder, buffer, size, kEnumFolder);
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
        // The base handle is copied first because this drops the view's lock and reference; the
        // base is then locked without the view being held.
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
        // The destructor gives back the references and names that were taken before Init failed.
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

bool KFileCloseArchiveEnumerator(HKEnumerator e) {
    delete e;
    return true;
}
