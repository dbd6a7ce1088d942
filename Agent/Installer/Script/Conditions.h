// The registry of named yes/no conditions: a base set that lasts until the
// registry is emptied and a runtime set emptied after every run, under one
// recursive lock; a name is set when either set holds it. Also the system
// conditions of a run and the "if" element's fold and skip stack.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "Agent/Installer/Tables/InstallerStatus.h"
#include "Tarnwell/Sys/String/RefString.h"
#include "Tarnwell/Sys/Using/Using.h"

namespace Agent {
namespace Installer {

using NameSet = std::unordered_set<Tarnwell::RefString, Tarnwell::String::Hasher>;

// The machine as the system conditions see it.
struct SystemFacts {
    std::uint64_t memoryBytes = 0;
    std::uint64_t cpuHz = 0;
    int cpuCount = 0;
};
SystemFacts ReadSystemFacts();

class Conditions : public Tarnwell::Using::ScopedUse {
public:
    Conditions();

    bool IsSet(const char* name) const;
    bool IsSet(const std::string& name) const { return IsSet(name.c_str()); }
    void Set(const char* name, bool value);
    void Set(const std::string& name, bool value) { Set(name.c_str(), value); }
    void SetRuntime(const char* name, bool value);
    void ClearRuntime();
    void ClearAll();
    // The name followed by "HasChanged" is set.
    bool HasChanged(std::string name) const;
    // Every set name of both sets, sorted.
    std::vector<std::string> SetNames() const;
    // "MacOS" (the data's file lists test it), "Linux", "IsAdmin",
    // "SupportedOS", "RecommendedOS", "EnoughRAM", "EnoughCPU"; then the
    // product's install-type hook. Nothing is ever removed.
    void SetSystemConditions(const SystemFacts& facts);
    void SetSystemConditions() { SetSystemConditions(ReadSystemFacts()); }

private:
    mutable std::recursive_mutex m_mutex;
    NameSet m_base;
    NameSet m_runtime;
};

// The current product object's install-type hook.
void InstallerSetInstallTypeConditions();

// The "if" element: the attributes folded left to right into one answer
// (or-rules on a false answer, and-rules on a true one, each value expanded
// through the symbols); an unknown attribute is an error and the rest are
// still taken.
InstallerStatus EvaluateIf(const char** attributes, bool& result);

// The skip stack of nested "if" elements, the innermost in the lowest bit;
// 32 levels (a deeper level pushes the outermost out).
class ConditionStack {
public:
    void StartIf(bool result) { m_bits = (m_bits << 1) | (result ? 0u : 1u); }
    void ToggleElse() { m_bits ^= 1u; }
    void EndIf() { m_bits >>= 1; }
    bool Skipping() const { return m_bits != 0; }
    std::uint32_t Bits() const { return m_bits; }

private:
    std::uint32_t m_bits = 0;
};

}  // namespace Installer
}  // namespace Agent
