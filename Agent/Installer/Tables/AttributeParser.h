// The table through which every operation class reads its element's
// attributes: attribute name (case-sensitive) to a storing function. A
// table is a function-local static, built once and read-only afterwards.
// The file-list reader uses the same tables with element names, whose
// values are the elements' attribute lists.
#pragma once

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "Agent/Installer/Tables/InstallerStatus.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/KeywordTable.h"

namespace Agent {
namespace Installer {

template <class T, class Value = const char*>
class AttributeParser {
public:
    static constexpr std::size_t kMaxEntries = 1024;
    using Handler = std::function<InstallerStatus(T&, Value)>;

    // Names past the 1024th are not added; a name given twice keeps its first entry.
    AttributeParser(std::initializer_list<std::pair<const char*, Handler>> entries) { Add(entries); }
    explicit AttributeParser(const std::vector<std::pair<const char*, Handler>>& entries) { Add(entries); }

    InstallerStatus Parse(T& target, const char* name, Value value) const {
        int index = -1;
        if (name == nullptr || !m_names.Lookup(name, index)) {
            return InstallerStatus::Error(
                MakeFormattedString("Unrecognized attribute \"%s\". (AttributeParser::Parse)", name ? name : ""));
        }
        return m_handlers[static_cast<std::size_t>(index)](target, value);
    }

    // Every pair offered in order; the worst (the later among equals) kept.
    InstallerStatus ParseAll(T& target, const char** attributes) const {
        InstallerStatus status;
        for (const char** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
            status.Fold(Parse(target, a[0], a[1]));
        }
        return status;
    }

    std::size_t Size() const { return m_handlers.size(); }

private:
    template <class List>
    void Add(const List& entries) {
        for (const auto& e : entries) {
            if (e.first == nullptr || m_handlers.size() >= kMaxEntries) break;
            m_names.Add(e.first, static_cast<int>(m_handlers.size()));
            m_handlers.push_back(e.second);
        }
        m_handlers.shrink_to_fit();
    }

    KeywordTable m_names;
    std::vector<Handler> m_handlers;
};

// Attribute values read as a flag: the leading decimal number is not 0.
bool AttributeFlag(const char* value);

}  // namespace Installer
}  // namespace Agent
