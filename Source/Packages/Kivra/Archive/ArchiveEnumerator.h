// Enumerators of an archive's names below a folder prefix, one per call: in
// the order of the archive's name list, in block order, or, for an archive
// that is a folder on disk, by walking the folder.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Source/Packages/Kivra/Archive/KvrArchive.h"

namespace Tarnwell::Kivra {

class Enumerator {
public:
    // Holds one reference on the archive until destroyed.
    Enumerator(KvrArchive* archive, uint32_t flags, const char* prefix);
    virtual ~Enumerator();
    Enumerator(const Enumerator&) = delete;
    Enumerator& operator=(const Enumerator&) = delete;

    virtual bool Init() = 0;
    virtual int Next(char* buffer, uint32_t size) = 0;
    virtual bool Reset(const char*) { return false; }
    // '/' becomes '\', and a non-empty prefix ends with '\'.
    void SetPrefix(const char* path);

protected:
    KvrArchive* m_archive;
    uint32_t m_flags;
    std::string m_prefix;
};

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

class KVREnumerator : public Enumerator {
public:
    KVREnumerator(KvrArchive* archive, uint32_t flags, const char* prefix);
    ~KVREnumerator() override;
    bool Init() override;
    int Next(char* buffer, uint32_t size) override;
    bool Reset(const char* prefix) override;

protected:
    virtual size_t Count() const;
    virtual const KvrNameRecord* At(size_t i) const;
    virtual uint32_t LookupFlags() const { return 0x10; }
    bool TakeFolder(const std::string& name, std::string* folder);
    bool IsDeletionMarker(const char* name) const;
    void RememberPrefixFolder();

    bool m_namesLoaded = false;
    bool m_acquired = false;
    size_t m_position = 0;
    std::set<std::string, CaseInsensitiveLess> m_reported;
};

class KVREnumeratorBlockOrder : public KVREnumerator {
public:
    using KVREnumerator::KVREnumerator;
    bool Init() override;

protected:
    size_t Count() const override { return m_pairs.size(); }
    const KvrNameRecord* At(size_t i) const override { return &m_pairs[i]; }
    uint32_t LookupFlags() const override { return 0; }

private:
    std::vector<KvrNameRecord> m_pairs;
};

class OnDiskEnumerator : public Enumerator {
public:
    using Enumerator::Enumerator;
    bool Init() override;
    int Next(char* buffer, uint32_t size) override;

private:
    // Files to the back of the file queue; folders in front of the folder
    // queue (depth first) or behind it.
    bool List(const std::string& folder, bool foldersFirst);
    int Copy(const std::string& path, char* buffer, uint32_t size, int code);

    std::deque<std::string> m_files;
    std::deque<std::string> m_folders;
};

}  // namespace Tarnwell::Kivra
