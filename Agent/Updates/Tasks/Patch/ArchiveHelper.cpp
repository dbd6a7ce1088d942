/*
 * Opens an archive with its views, lists its names one view after the other and turns byte ranges
 * inside it into torrent piece numbers. Views, priorities and the piece range are set first, then
 * comes Open, then OpenNextEnumerator until it gives null; OpenFile follows the view being listed,
 * so names are opened while their view is current. A cache archive takes another path, where a
 * file that cannot be opened is replaced by a new one. The resolver works out from a source
 * archive's name and patch metadata which cache belongs to it, and looks that name up among the
 * open archives.
 */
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

// Either separator ends the folder part, so "Data\sound.KVR" gives "sound.KVR"; a path without one
// comes back whole.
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
    : m_path(path), m_priority(priority), m_kind(kind), m_cache(cache) {
    // A std::string must not be built from null, so null becomes the empty prefix, which leaves
    // the relative path empty.
    const std::string prefix = stripPrefix ? stripPrefix : "";
    // The prefix comes without its trailing slash, which the + 1 skips: "/g" and "/g/Data/a.kvr"
    // give "Data/a.kvr". At least one character must remain after it.
    if (!prefix.empty() && m_path.compare(0, prefix.size(), prefix) == 0 && m_path.size() > prefix.size() + 1)
        m_relativePath = m_path.substr(prefix.size() + 1);
}

// A failure to store changes is lost here, so a caller that has written must call Close itself and
// look at the result; the second Close then does nothing.
ArchiveHelper::~ArchiveHelper() { (void)Close(); }

// A repeated view would list its names twice. Views have to be added before Open, which makes
// their handles.
void ArchiveHelper::AddView(const std::string& view) {
    if (std::find(m_views.begin(), m_views.end(), view) == m_views.end()) m_views.push_back(view);
}

void ArchiveHelper::SetAlternateView(const std::string& name, int32_t priority) {
    m_alternateView = name;
    m_alternatePriority = priority;
}

// The last piece is inclusive. Until this is called the fields stay -1 and GetPieceRange answers
// false.
void ArchiveHelper::SetPieceRange(int32_t first, int32_t last, int32_t pieceSize) {
    m_firstPiece = first;
    m_lastPiece = last;
    m_pieceSize = pieceSize;
}

bool ArchiveHelper::GetPieceRange(int64_t offset, int64_t size, int32_t& first, int32_t& last) const {
    // Both outputs stay -1 on a false return; the catalogue stores them like that and then waits
    // for no piece.
    first = last = -1;
    if (m_firstPiece < 0 || m_pieceSize <= 0) return false;
    // Pieces count from the archive's first byte. With first piece 10, last piece 20 and piece
    // size 1000, offset 2500 and size 1500 give 12 here and 14 below.
    const int64_t from = m_firstPiece + offset / m_pieceSize;
    if (from < m_firstPiece || from > m_lastPiece) return false;
    // Bytes that end on a piece boundary also wait for the following piece.
    const int64_t to = m_firstPiece + (offset + size) / m_pieceSize;
    if (to < m_firstPiece || to > m_lastPiece) return false;
    // Both sums were compared with the 32-bit bounds while still 64 bits wide, so these casts lose
    // nothing.
    first = static_cast<int32_t>(from);
    last = static_cast<int32_t>(to);
    return true;
}

bool ArchiveHelper::OpenCache() {
    if (KFileOpenArchive(m_path.c_str(), m_priority, kCacheOpenFlags, &m_base)) return true;
    m_base = 0;
    struct stat info;
    // lstat sees a link itself, even a dangling one, and unlink then removes the link and not its
    // target.
    const bool missing = ::lstat(m_path.c_str(), &info) != 0;
    // What exists but does not open as an archive is deleted with its contents; if that fails,
    // creation is not tried.
    if (!missing && ::unlink(m_path.c_str()) != 0) return false;
    const std::string folder = m_path.substr(0, m_path.find_last_of('/'));
    if (!Tarnwell::File::IsDirectory(folder.c_str()) && !Tarnwell::File::CreateDirectory(folder.c_str(), true))
        return false;
    KvrCreateArchiveParams params;
    params.priority = m_priority;
    params.openFlags = kCacheCreateFlags;
    params.options.sectorSize = kCacheSectorSize;
    params.options.rawChunkSize = static_cast<int32_t>(kCacheSectorSize);
    params.options.version3 = 0;
    params.options.setSizeOnClose = 1;
    if (KFileCreateArchiveEx(m_path.c_str(), &m_base, &params)) return true;
    m_base = 0;
    return false;
}

bool ArchiveHelper::OpenWithViews() {
    if (!KFileOpenArchive(m_path.c_str(), m_priority, kOpenFlags, &m_base)) {
        m_base = 0;
        return false;
    }
    for (const std::string& view : m_views) {
        HKArchive handle = 0;
        const int32_t priority = view == m_alternateView ? m_alternatePriority : m_priority;
        // Views open through the base handle, so the base comes first. A failure here leaves the
        // earlier handles open for Open to close.
        if (!KFileOpenArchiveView(m_base, view.c_str(), priority, &handle)) return false;
        // Handles are stored in the order of m_views, because OpenFile picks one by the view's
        // index.
        m_viewHandles.push_back(handle);
    }
    return true;
}

bool ArchiveHelper::Open() {
    if (m_cache ? OpenCache() : OpenWithViews()) return true;
    AgentErrorLog("Patch Application Initialization - Failed to open archive '%s'\n", m_path.c_str());
    (void)Close();  // nothing was written
    return false;
}

bool ArchiveHelper::Close() {
    // The enumerator and the views rest on the base archive, so they go before it.
    CloseEnumerator();
    for (HKArchive view : m_viewHandles) KFileCloseUnchangedArchive(view);  // the base holds the changes
    m_viewHandles.clear();
    const bool closed = !m_base || KFileCloseArchive(m_base);
    // Cleared even when closing failed, so that the destructor does not close the same handle
    // again.
    m_base = 0;
    return closed;
}

Tarnwell::Kivra::Enumerator* ArchiveHelper::OpenNextEnumerator() {
    // This frees the enumerator handed out before, so the caller must drop the old pointer.
    CloseEnumerator();
    if (!m_base) return nullptr;
    std::string view;
    if (m_views.empty()) {
        if (m_singlePassDone) return nullptr;
        m_singlePassDone = true;
    } else {
        if (m_viewIndex >= m_views.size()) return nullptr;
        // The index now stands one past the view being listed, which OpenFile undoes with - 1.
        // Close does not rewind it, so a helper lists its views once.
        view = m_views[m_viewIndex++];
    }
    AgentLog("Opening Enumerator for Archive/View %s#%s\n", m_path.c_str(), view.c_str());
    KvrArchive* archive = GetArchivePtr(m_base, true);
    if (!archive) return nullptr;
    m_enumerator.reset(new Tarnwell::Kivra::KVREnumerator(archive, kEnumerateFlags, view.c_str()));
    ReleaseArchivePtr(archive);
    if (!m_enumerator->Init()) m_enumerator.reset();
    return m_enumerator.get();
}

bool ArchiveHelper::OpenFile(const char* name, uint32_t flags, HKFile* out) {
    // A name listed by a view's enumeration opens through that view.
    HKArchive handle = m_base;
    // While the first view is listed the index is 1 and handle 0 is used. Before any listing, or
    // without view handles, the base serves.
    if (!m_views.empty() && m_viewIndex > 0 && m_viewIndex <= m_viewHandles.size())
        handle = m_viewHandles[m_viewIndex - 1];
    return KFileOpenFileEx(handle, name, nullptr, flags, out, nullptr, -1) == 1;
}

CacheResolver::CacheResolver(const std::string& dataPath, const std::string& archivePrefix, const std::string& locale,
                             const char* baseFolder)
    : m_namePattern(Slashes(dataPath) + "Cache/%s%s-%s%s.kvr"),
      m_baseFolder(baseFolder ? baseFolder : "base/"),
      m_dataPath(Slashes(dataPath)),
      m_archivePrefix(archivePrefix),
      m_locale(locale) {}

std::string CacheResolver::CacheName(HKArchive archive, const std::string& kindWord) const {
    std::vector<uint8_t> metadata;
    if (!KFileGetArchivePatchMetadata(archive, &metadata) || metadata.empty()) return std::string();
    // The dataset name runs to the first zero byte, or to the end of the metadata when there is
    // none.
    std::string dataset(metadata.begin(), std::find(metadata.begin(), metadata.end(), 0));
    // The name becomes part of a path, so one that could lead out of the cache folder is refused.
    if (dataset.empty() || dataset.find('/') != std::string::npos || dataset.find('\\') != std::string::npos ||
        dataset == "..")
        return std::string();
    const std::string base = BaseName(ArchiveName(archive));
    const size_t dash = base.find('-');
    // The build is the first dash and up to eight characters, less an extension: "update-123.KVR"
    // gives "-123.KVR", then "-123". With dataset "base", the default folder and kind "patch" the
    // name ends in "Cache/base/patch-base-123.kvr".
    std::string build = dash == std::string::npos ? std::string() : base.substr(dash, 9);
    build = build.substr(0, build.find_last_of('.'));
    const std::string folder = dataset == "base" ? m_baseFolder : dataset + "/";
    char name[2048];
    std::snprintf(name, sizeof name, m_namePattern.c_str(), folder.c_str(), kindWord.c_str(), dataset.c_str(),
                  build.c_str());
    return name;
}

HKArchive CacheResolver::GetPatchCache(HKArchive archive) {
    const std::string base = BaseName(ArchiveName(archive));
    // An archive without the prefix has no patch cache; the 0 makes the catalogue create no job.
    if (base.compare(0, m_archivePrefix.size(), m_archivePrefix) != 0) return 0;
    const std::string name = CacheName(archive, "patch");
    return name.empty() ? 0 : KFileFindOpenArchive(name.c_str());
}

HKArchive CacheResolver::GetSoundCache(HKArchive archive) {
    const std::string base = BaseName(ArchiveName(archive));
    std::string name;
    // The prefix is tested first, so a prefixed archive that also carries the locale in its name
    // still goes by its metadata.
    if (base.compare(0, m_archivePrefix.size(), m_archivePrefix) == 0) {
        name = CacheName(archive, "soundcache-patch");
    } else if (!m_locale.empty() && base.find(m_locale) != std::string::npos) {
        name = m_dataPath + "Cache/" + m_locale + "/soundcache-" + m_locale + ".kvr";
    } else if (::strcasecmp(base.c_str(), "sound.KVR") == 0) {
        name = m_dataPath + "Cache/soundcache-0.kvr";
    } else {
        // "expansion2.KVR" leads to "soundcache-2.kvr". When nothing matches the name stays empty
        // and the result is 0.
        for (int i = 1; i <= 4 && name.empty(); ++i)
            if (::strcasecmp(base.c_str(), ("expansion" + std::to_string(i) + ".KVR").c_str()) == 0)
                name = m_dataPath + "Cache/soundcache-" + std::to_string(i) + ".kvr";
    }
    return name.empty() ? 0 : KFileFindOpenArchive(name.c_str());
}

}  // namespace Agent
