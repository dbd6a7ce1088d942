// The streamed files of an installation and where their bytes live, read
// from one or more manifest texts (local files or HTTP) into one
// process-wide set, cross references resolved, and written back as text.
//
// Manifests that come over the network are confined: their files must lie
// inside the data folder chosen when streaming starts, and their servers may
// not point at local files.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Source/Packages/Streaming/Manifest/ManifestItems.h"

namespace Tarnwell::Streaming {

class ManifestRandomNumberGenerator {
public:
    // Seeds the C library generator with the time in seconds.
    ManifestRandomNumberGenerator();
    virtual ~ManifestRandomNumberGenerator() = default;
    virtual std::uint32_t Next(std::uint32_t n);
};

}  // namespace Tarnwell::Streaming

namespace Tarnwell::Streaming::Manifests {

struct FileInfoRecord {
    std::string localPath;
    std::string remotePath;
    std::int32_t flags;
    std::int64_t size;
};

using FileCallback = bool (*)(const FileInfoRecord& record, void* userData);

class ManifestSet {
public:
    ManifestSet();

    bool ReadManifest(const char* source);
    // Links files to their server paths and transports and builds the
    // servers' schedules; false when any reference is missing.
    bool Resolve();
    bool WriteManifest(const char* path) const;

    const FileItem* FindFile(std::uint32_t id) const;
    FileItem* FindFile(std::uint32_t id);
    FileItem* FindInactiveFile(std::uint32_t id);
    void SetFileActive(std::uint32_t id, bool active);
    void ActivateFilesByTags(const std::vector<std::string>& tags);
    void SetFileItem(std::uint32_t id, const FileItem& item);
    void RemoveFileItem(std::uint32_t id);

    bool EnumerateFiles(FileCallback callback, void* userData);
    std::vector<std::string> ListDirectoryFiles(const char* folder) const;
    std::vector<std::string> ListDirectories(const char* folder) const;

    // Registers the partial file at path as a streamed file of its own.
    // Offered to callers; no program here registers one.
    bool AddLocalPartialFile(const char* path);

    // The location of a server drawn by weight among the allowed ones (all
    // when the list is empty); "" when none has weight now.
    std::string ChooseServer(const std::vector<std::string>& allowed);
    std::string ChooseServerAt(const std::vector<std::string>& allowed, Time::Value timeOfDay);

    std::string BuildSourceUrl(std::uint32_t id);
    const TransportItem* GetFileTransport(std::uint32_t id) const;
    std::int32_t GetServerRetries(std::uint32_t id, const char* url) const;
    void DeactivateServers(std::uint32_t id, const char* url);

    std::int32_t version = 0;
    std::map<std::string, ServerItem> servers;
    std::map<std::string, TimeslotItem> timeslots;
    std::map<std::string, ServerPathItem> serverpaths;
    std::map<std::string, ParameterItem> parameters;
    std::map<std::string, TransportItem> transports;
    std::map<std::uint32_t, FileItem> files;
    std::vector<std::array<std::uint8_t, 16>> digests;

private:
    class Parser;

    bool ReadManifestFrom(const char* source, bool fromNetwork, int depth);
    bool ReadDirectFileFrom(const char* path, bool fromNetwork, int depth);
    bool ReadIndirectFileAt(const char* url, int depth);
    bool Parse(const char* text, std::size_t length, bool fromNetwork, int depth);
    ServerItem* FirstServerFor(const char* url);

    std::unique_ptr<ManifestRandomNumberGenerator> m_generator;
    std::string m_digestText;
};

ManifestSet* GetManifestSet();
void DestroyManifestSet();

bool LoadManifest(const char* source, const char* cachePath);
// Absolute, with '\' turned into '/'.
std::string MakeLocalPath(const std::string& key);
// Passes a body whose MD5 matches the 32 hex digits after the last '-' of
// the URL's file name; a name without them passes with a warning.
bool ValidateMD5(const char* url, const std::string& body);

// The folder a network manifest's files must lie in; set when streaming
// starts. Empty: a network manifest names no file.
void SetDataFolder(const char* folder);

}  // namespace Tarnwell::Streaming::Manifests
