// Every archive that may hold a version of a product's files, in the order
// the game reads them, each with the cache archive that receives the
// patched or converted result: from the product's data sets and the data
// folder's archives that match its "update_regex", or, for a product
// without data sets, from the streaming manifest's file records.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Agent/Products/Product.h"
#include "Agent/Updates/Tasks/Patch/ArchiveHelper.h"
#include "Source/Packages/Streaming/Manifest/ManifestSet.h"

namespace Agent {

// The caseless "update_regex" of a product; a name matches when its named
// groups "prefix", "dataset" and "build" all took part and are not empty.
class ArchiveNameScanner {
public:
    explicit ArchiveNameScanner(const std::string& pattern);
    ~ArchiveNameScanner();
    ArchiveNameScanner(const ArchiveNameScanner&) = delete;
    ArchiveNameScanner& operator=(const ArchiveNameScanner&) = delete;

    bool Compiled() const { return m_code != nullptr; }
    bool Match(const std::string& name, std::string& prefix, std::string& dataset, int& build) const;

private:
    void* m_code = nullptr;
};

class PatchArchiveSet {
public:
    struct TorrentFile {
        std::string name;
        int32_t firstPiece = 0, lastPiece = 0;
    };

    // 0, or kNoProduct, kDataWalkFailed (a walk failed) or kArchiveUnreadable
    // (an archive did not open). `manifests` are the streaming manifests a product without data
    // sets is walked by.
    int Build(Product* product, HKArchive& reference, Tarnwell::Streaming::Manifests::ManifestSet* manifests);
    void AssignPieces(const std::vector<TorrentFile>& files, int32_t pieceSize);
    void Cancel() { m_cancel.store(true); }

    const std::vector<ArchiveHelperRef>& Archives() const { return m_archives; }
    int32_t HighestBuild() const { return m_highestBuild; }

    // The matched-name rule, also for the manifest's patch archives.
    void AddMatched(const std::string& prefix, const std::string& dataset, int build);
    bool AddManifestRecord(const Tarnwell::Streaming::Manifests::FileInfoRecord& record);

private:
    std::string Resolve(const std::string& name) const;
    ArchiveHelper& Add(const std::string& name, int32_t priority, int32_t kind, bool cache, bool stripped);
    bool WalkDataFolder(const std::string& folder, const std::string& relative);
    void AddAlternate();
    int OpenAll(HKArchive& reference);

    Product* m_product = nullptr;
    int32_t m_highestBuild = 0;
    bool m_built = false;
    std::atomic<bool> m_cancel{false};
    std::vector<ArchiveHelperRef> m_archives;
    std::unique_ptr<ArchiveNameScanner> m_scanner;
    int32_t m_soundCacheCounter = 0;
};

}  // namespace Agent
