/*
 * Keeps the set of named conditions of a run and evaluates the attribute rules that test them.
 * Names sit in two sets, a base one and a runtime one; a query sees both, while the runtime one
 * can be cleared alone. System facts, product numbers and the product's install type fill the base
 * set. EvaluateIf then expands each attribute's value through the symbols and looks the resulting
 * name up in the shared Conditions object, so conditions must be set before the rules that depend
 * on them run.
 */
#include "Agent/Installer/Script/Conditions.h"

#include "Agent/Installer/Script/SystemRequirements.h"

#include <cstdlib>
#include <cstring>
#include <set>

#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerPlatform.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Tarnwell/Sys/System/SystemInfo.h"

namespace Agent {
namespace Installer {

namespace {

Tarnwell::RefString Borrow(const char* name) { return Tarnwell::RefString(Tarnwell::RefString::kBorrow, name); }

void Change(NameSet& set, const char* name, bool value) {
    if (name == nullptr) return;
    if (value) {
        // The lookup borrows the caller's text; a RefString made without kBorrow is built only
        // when the name is really added.
        if (set.find(Borrow(name)) == set.end()) set.insert(Tarnwell::RefString(name));
    } else {
        set.erase(Borrow(name));
    }
}

// Text that does not start with a number gives 0, a minimum that any machine meets.
std::uint32_t ProductNumber(const char* key) {
    return static_cast<std::uint32_t>(std::atoi(GetInstallerProductData().Expand(key).c_str()));
}

}  // namespace

SystemFacts ReadSystemFacts() {
    SystemFacts f;
    f.memoryBytes = Tarnwell::System::GetPhysicalMemory();
    f.cpuHz = Tarnwell::System::GetCpuFrequency();
    f.cpuCount = Tarnwell::System::GetCpuCount();
    return f;
}

Conditions::Conditions() : Tarnwell::Using::ScopedUse("Conditions") {
    m_base.reserve(8);
    m_runtime.reserve(8);
    Tarnwell::Using::Require("Conditions", "Tarnwell::Memory");
}

std::vector<std::string> Conditions::SetNames() const {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    // The ordered set drops a name held in both sets and gives the result sorted.
    std::set<std::string> names;
    for (const NameSet* set : {&m_base, &m_runtime}) {
        for (const Tarnwell::RefString& name : *set) names.insert(name.c_str());
    }
    return std::vector<std::string>(names.begin(), names.end());
}

bool Conditions::IsSet(const char* name) const {
    if (name == nullptr) return false;
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    return m_base.count(Borrow(name)) != 0 || m_runtime.count(Borrow(name)) != 0;
}

// Clearing a name here does not hide it if the runtime set also holds it, since IsSet accepts
// either.
void Conditions::Set(const char* name, bool value) {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    Change(m_base, name, value);
}

void Conditions::SetRuntime(const char* name, bool value) {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    Change(m_runtime, name, value);
}

void Conditions::ClearRuntime() {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    m_runtime.clear();
}

void Conditions::ClearAll() {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    m_base.clear();
    m_runtime.clear();
}

bool Conditions::HasChanged(std::string name) const { return IsSet(name + "HasChanged"); }

void Conditions::SetSystemConditions(const SystemFacts& facts) {
    // Held for the whole update, so other threads see no half-filled set; Set locks again, which
    // is why the mutex must be recursive. The steps below only add names, so an earlier
    // "EnoughRAM" stays until it is cleared.
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    Set("MacOS", true);
    Set("Linux", true);
    if (InstallerIsAdmin()) Set("IsAdmin", true);
    if (IsSupportedOS()) Set("SupportedOS", true);
    if (IsRecommendedOS()) Set("RecommendedOS", true);
    std::uint32_t suggestedRam = ProductNumber("{MacOS_SuggestedRAM}");
    if (suggestedRam == 0) suggestedRam = ProductNumber("{SuggestedRAM}");
    // Whole MiB: 8589934592 bytes give 8192. A count beyond 32 bits passes outright, because the
    // cast would cut it to a small number.
    std::uint64_t mib = facts.memoryBytes >> 20;
    if (mib > 0xFFFFFFFFULL || static_cast<std::uint32_t>(mib) >= suggestedRam) Set("EnoughRAM", true);
    std::uint32_t suggestedMhz = ProductNumber("{Intel_SuggestedMHz}");
    // The 20 MHz allowance lets a CPU slightly under its nominal speed pass: 2980000000 Hz counts
    // as 3000. More than one CPU passes at any speed.
    std::uint64_t mhz = (facts.cpuHz + 20000000ULL) / 1000000ULL;
    if (mhz > 0xFFFFFFFFULL || static_cast<std::uint32_t>(mhz) >= suggestedMhz || facts.cpuCount > 1) {
        Set("EnoughCPU", true);
    }
    InstallerSetInstallTypeConditions();
}

void InstallerSetInstallTypeConditions() {
    BaseProductSpecific* product = GetInstallerEngine().Product();
    if (product != nullptr) product->SetInstallTypeConditions();
}

namespace {

enum class Rule { kOrTrue, kOrFalse, kAndTrue, kAndFalse };

// "true_condition", "or_true_condition" and its nine numbered siblings, ...
bool RuleOf(const char* name, Rule& rule) {
    struct Family {
        const char* stem;
        Rule rule;
        bool bare;  // the stem alone counts
    };
    static const Family families[] = {
        {"or_true_condition", Rule::kOrTrue, true},
        {"or_false_condition", Rule::kOrFalse, true},
        {"and_true_condition", Rule::kAndTrue, true},
        {"and_false_condition", Rule::kAndFalse, true},
    };
    // The plain forms are or-rules, so they are tested while the result is still false.
    if (std::strcmp(name, "true_condition") == 0) {
        rule = Rule::kOrTrue;
        return true;
    }
    if (std::strcmp(name, "false_condition") == 0) {
        rule = Rule::kOrFalse;
        return true;
    }
    for (const Family& f : families) {
        std::size_t n = std::strlen(f.stem);
        if (std::strncmp(name, f.stem, n) != 0) continue;
        const char* rest = name + n;
        // Just one digit from 1 to 9 may follow the stem: "or_true_condition3" matches,
        // "or_true_condition10" does not.
        if ((*rest == '\0' && f.bare) || (rest[0] >= '1' && rest[0] <= '9' && rest[1] == '\0')) {
            rule = f.rule;
            return true;
        }
    }
    return false;
}

}  // namespace

// Rules apply strictly left to right with no precedence: true A, and_true B, or_true C means (A
// and B) or C. The result starts false, so no attributes give false, and a leading and-rule is
// skipped.
InstallerStatus EvaluateIf(const char** attributes, bool& result) {
    InstallerStatus status;
    bool a = false;
    for (const char** p = attributes; p != nullptr && p[0] != nullptr; p += 2) {
        Rule rule;
        if (!RuleOf(p[0], rule)) {
            // An unknown attribute is recorded in the status but leaves the running result alone,
            // and later rules still count.
            status.Fold(InstallerStatus::Error(
                MakeFormattedString("Unrecognized attribute \"%s\". (AttributeParser::Parse)", p[0])));
            continue;
        }
        bool orRule = rule == Rule::kOrTrue || rule == Rule::kOrFalse;
        if (orRule == a) continue;  // an or-rule on true, an and-rule on false: no test
        bool set = GetConditions().IsSet(GetSymbols().Expand(p[1] ? p[1] : ""));
        a = (rule == Rule::kOrTrue || rule == Rule::kAndTrue) ? set : !set;
    }
    result = a;
    return status;
}

// Built on the first call and shared by all callers afterwards.
Conditions& GetConditions() {
    static Conditions conditions;
    return conditions;
}

}  // namespace Installer
}  // namespace Agent
