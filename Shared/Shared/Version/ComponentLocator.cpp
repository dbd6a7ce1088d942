/*
 * Turns a locator into component records in two steps: GetPath names the source, then Locate has
 * it read as the locator's kind asks. A fixed path is given as it stands. A registry path is a
 * folder read from the preferences store, under one root or an alternate, with a relative name
 * joined on.
 */
#include "Shared/Shared/Version/ComponentLocator.h"

#include "Shared/Shared/KRegCompat/KRegCompat.h"
#include "Shared/Shared/Version/ComponentSources.h"
#include "Tarnwell/Sys/String/Path.h"

namespace Version {

namespace {

constexpr int kPathBuffer = 1025;
constexpr int kRootCurrentUser = 1;
constexpr int kRootLocalMachine = 2;

}  // namespace

std::string JoinComponentPath(const std::string& folder, const std::string& name) {
    char joined[kPathBuffer];
    Tarnwell::String::JoinPath(joined, sizeof joined, folder.c_str(), name.c_str());
    return joined;
}

// A locator that doesn't override this has no path, so Locate leaves the list empty and gives
// false.
bool ComponentLocator::GetPath(std::string&) const { return false; }

bool ComponentLocator::Locate(ComponentRecordList& records) const {
    records.Clear();
    std::string path;
    if (!GetPath(path)) return false;
    // This kind must be caught here, because ReadComponents has no case for it and would give
    // false.
    if (m_type == kSourceBundleVersion) return ReadBundleGameRecord(path, records);
    return ReadComponents(path, m_type, records);
}

bool AbsolutePathLocator::GetPath(std::string& path) const {
    path = m_path;
    return true;
}

std::unique_ptr<ComponentLocator> AbsolutePathLocator::Clone() const {
    return std::make_unique<AbsolutePathLocator>(*this);
}

RegistryPath::RegistryPath(int rootIn, const std::string& keyIn, const std::string& valueNameIn)
    : root(rootIn), key(keyIn), valueName(valueNameIn) {
    for (char& c : key) {
        if (c == '/') c = '\\';
    }
}

bool RegistryPath::Read(int otherRoot, std::string& path) const {
    path.clear();
    std::uint32_t flags;
    // Only roots 1 and 2 are readable; another, such as the default 0, fails with the path
    // emptied.
    if (otherRoot == kRootCurrentUser) flags = 1;
    else if (otherRoot == kRootLocalMachine) flags = KRegCompat::kRootLocalMachine;
    else return false;
    char buffer[kPathBuffer] = {};
    if (!KRegCompat::LoadAliasPath(key.c_str(), valueName.c_str(), flags, buffer, sizeof buffer)) return false;
    path = buffer;
    return true;
}

bool RegistryPathLocator::PathUnder(int root, std::string& path) const {
    std::string folder;
    if (!m_registry.Read(root, folder)) return false;
    path = JoinComponentPath(folder, m_relative);
    return !path.empty();
}

bool RegistryPathLocator::GetPath(std::string& path) const {
    path.clear();
    if (PathUnder(m_registry.root, path)) return true;
    // kNoAlternateRoot is 6, outside this range, so no second try is made for it; of 0 to 5, Read
    // accepts just 1 and 2.
    if (m_alternate >= 0 && m_alternate <= 5 && PathUnder(m_alternate, path)) return true;
    path.clear();
    return false;
}

std::unique_ptr<ComponentLocator> RegistryPathLocator::Clone() const {
    return std::make_unique<RegistryPathLocator>(*this);
}

}  // namespace Version
