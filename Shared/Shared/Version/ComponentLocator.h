// Where a component's version is looked for: a path (fixed, beside the
// running program, or read from the preferences store) and the kind of
// source found there.
#pragma once

#include <memory>
#include <string>

#include "Shared/Shared/Version/ComponentRecord.h"

namespace Version {

// The kinds of version source a locator names.
enum SourceKind : int {
    kSourceInvalid = 1,
    kSourcePathOnly2 = 2,  // 2, 3 and 7: a path alone, which holds no version to read
    kSourcePathOnly3 = 3,
    kSourceBundleFile = 4,     // Contents/Resources/TarnwellComponent.xml of a bundle
    kSourceBundleVersion = 5,  // the bundle's Info.plist version, as component "Game"
    kSourceArchiveFile = 6,    // TarnwellComponent.xml inside an archive ("archive#folder")
    kSourcePathOnly7 = 7,
    kSourceSupportBundle = 8,  // read like kind 4
    kSourceExecutable = 9,     // the executable's component section
    kSourceOffsetFile = 10,    // a file whose first word says where its component text begins
};

class ComponentLocator {
public:
    ComponentLocator(int type, int reserved) : m_type(type), m_reserved(reserved) {}
    virtual bool GetPath(std::string& path) const;
    virtual ~ComponentLocator() = default;
    virtual std::unique_ptr<ComponentLocator> Clone() const = 0;
    virtual bool IsValid() const { return m_type != kSourceInvalid; }
    // Empties the list, then reads the source at the locator's path.
    virtual bool Locate(ComponentRecordList& records) const;

    int Type() const { return m_type; }
    // The second number a locator is made with: carried along, read by nothing.
    int Reserved() const { return m_reserved; }

private:
    int m_type;
    int m_reserved;
};

class AbsolutePathLocator : public ComponentLocator {
public:
    AbsolutePathLocator(const std::string& path, int type, int reserved)
        : ComponentLocator(type, reserved), m_path(path) {}
    bool GetPath(std::string& path) const override;
    std::unique_ptr<ComponentLocator> Clone() const override;

private:
    std::string m_path;
};

// A folder recorded in the preferences store: root 1 the current user,
// 2 the local machine.
struct RegistryPath {
    RegistryPath() = default;
    RegistryPath(int rootIn, const std::string& keyIn, const std::string& valueNameIn);

    bool IsValid() const { return root <= 4 && !key.empty() && !valueName.empty(); }
    bool Read(std::string& path) const { return Read(root, path); }
    // The same key and value under another root.
    bool Read(int otherRoot, std::string& path) const;

    int root = 0;
    std::string key;  // '/' is stored as '\'
    std::string valueName;
};

class RegistryPathLocator : public ComponentLocator {
public:
    static constexpr int kNoAlternateRoot = 6;

    RegistryPathLocator(const RegistryPath& registryPath, const std::string& relativePath, int type, int reserved)
        : RegistryPathLocator(registryPath, kNoAlternateRoot, relativePath, type, reserved) {}
    RegistryPathLocator(const RegistryPath& registryPath, int alternateRoot, const std::string& relativePath, int type,
                        int reserved)
        : ComponentLocator(type, reserved),
          m_registry(registryPath),
          m_alternate(alternateRoot),
          m_relative(relativePath) {}
    // The descriptor's root first, then the alternate root (0 to 5).
    bool GetPath(std::string& path) const override;
    std::unique_ptr<ComponentLocator> Clone() const override;

    const RegistryPath& Registry() const { return m_registry; }
    const std::string& RelativePath() const { return m_relative; }

private:
    bool PathUnder(int root, std::string& path) const;

    RegistryPath m_registry;
    int m_alternate;
    std::string m_relative;
};

// Joins a folder and a name as the core library does, within 1025 bytes.
std::string JoinComponentPath(const std::string& folder, const std::string& name);

}  // namespace Version
