// The paths a product record derives from its install folder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Agent/Products/Product/ProductRecord.h"

namespace Agent {

// Paths read from JSON: '\' becomes '/', at most 1023 characters.
std::string StoredPath(const std::string& path);

class ProductPaths {
public:
    explicit ProductPaths(const ProductRecord& record) : m_record(record) {}

    std::string JoinInstallPath(const std::string& relative) const;
    std::string GetLaunchPath() const;
    std::string GetBinaryVersionPath() const;
    std::string GetDataDir() const;
    std::string GetPriorityFilePath() const;
    std::string GetManifestFilePath() const;
    std::string GetTorrentFilePath() const;
    std::string GetPlaceholderArchivePath(std::string& out) const;
    void DeletePlaceholderArchive() const;
    bool HasInstallDir() const;
    bool GetGameFolderFilePath(std::string& path, size_t size) const;
    std::vector<ArchiveEntry> GetActiveDataSetPaths() const;

private:
    const ProductRecord& m_record;
};

}  // namespace Agent
