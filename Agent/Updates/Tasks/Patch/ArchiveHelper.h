// One archive that may hold versions of a product's files, as the patcher
// sees it: opened with its views (sub-folders opened as archives of their
// own), its place in the torrent as a piece range, and its names listed one
// view after the other. A cache archive receives patched or converted
// results: it is opened writable and made when missing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Source/Packages/Kivra/Archive/ArchiveEnumerator.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Tarnwell/Sys/Lock/RefCounted.h"

namespace Agent {

class IFileContainer : public Tarnwell::Lock::RefCounted {
public:
    // The pieces holding bytes [offset, offset + size) of the archive file;
    // false when they lie outside its range.
    virtual bool GetPieceRange(int64_t offset, int64_t size, int32_t& first, int32_t& last) const = 0;
    virtual bool OpenFile(const char* name, uint32_t flags, HKFile* out) = 0;
    virtual std::string GetRelativePath() const = 0;
    virtual bool Open() = 0;
};

class ArchiveHelper : public IFileContainer {
public:
    enum Kind : int32_t { kBase = 0, kPlatform = 1, kLocale = 2 };
    static constexpr uint32_t kCacheOpenFlags = 0x1858;
    static constexpr uint32_t kCacheCreateFlags = 0x40F;
    static constexpr uint32_t kOpenFlags = 0x9C48;
    static constexpr uint32_t kEnumerateFlags = 0x0B;
    static constexpr uint32_t kCacheSectorSize = 16384;

    // stripPrefix: a path the relative path is taken below, or null.
    ArchiveHelper(const std::string& path, int32_t priority, int32_t kind, bool cache, const char* stripPrefix);
    ~ArchiveHelper() override;

    bool GetPieceRange(int64_t offset, int64_t size, int32_t& first, int32_t& last) const override;
    bool OpenFile(const char* name, uint32_t flags, HKFile* out) override;
    std::string GetRelativePath() const override { return m_relativePath; }
    bool Open() override;
    // False when the changes written into the archive could not be stored.
    [[nodiscard]] bool Close();
    void SetAlternateView(const std::string& name, int32_t priority);
    bool IsCache() const { return m_cache; }
    // The enumerator of the next view (or, without views, the one pass);
    // null when all were handed out. The helper owns it.
    Tarnwell::Kivra::Enumerator* OpenNextEnumerator();
    void CloseEnumerator() { m_enumerator.reset(); }
    void SetPieceRange(int32_t first, int32_t last, int32_t pieceSize);

    void AddView(const std::string& view);
    const std::string& Path() const { return m_path; }
    int32_t Priority() const { return m_priority; }
    int32_t Kind() const { return m_kind; }
    HKArchive Handle() const { return m_base; }
    const std::vector<HKArchive>& ViewHandles() const { return m_viewHandles; }
    const std::vector<std::string>& Views() const { return m_views; }

private:
    bool OpenCache();
    bool OpenWithViews();

    std::string m_path;
    std::vector<std::string> m_views;
    int32_t m_priority;
    int32_t m_kind;
    int32_t m_alternatePriority = 0;
    std::string m_alternateView;
    HKArchive m_base = 0;
    std::vector<HKArchive> m_viewHandles;
    std::unique_ptr<Tarnwell::Kivra::Enumerator> m_enumerator;
    bool m_cache;
    bool m_singlePassDone = false;
    size_t m_viewIndex = 0;
    std::string m_relativePath;
    int32_t m_firstPiece = -1, m_lastPiece = -1, m_pieceSize = -1;
};

using ArchiveHelperRef = Tarnwell::Lock::Ref<ArchiveHelper>;

// Names the cache archive that receives a source archive's patched files
// or its converted sounds, and finds it among the open archives.
class CacheResolver : public Tarnwell::Lock::RefCounted {
public:
    // baseFolder: null for "base/".
    CacheResolver(const std::string& dataPath, const std::string& archivePrefix, const std::string& locale,
                  const char* baseFolder);

    virtual HKArchive GetPatchCache(HKArchive archive);
    virtual HKArchive GetSoundCache(HKArchive archive);
    // The cache's name for the source and the kind word; empty without the
    // source's "(patch_metadata)".
    std::string CacheName(HKArchive archive, const std::string& kindWord) const;

private:
    std::string m_namePattern;
    std::string m_baseFolder;
    std::string m_dataPath;
    std::string m_archivePrefix;
    std::string m_locale;
};

}  // namespace Agent
