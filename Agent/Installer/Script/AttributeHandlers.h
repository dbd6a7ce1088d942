// The attribute handlers most operations share: a value stored after the
// symbols expanded it, as text or as a flag, and an operation made from its
// element's attributes.
#pragma once

#include <string>

#include "Agent/Installer/State/FileOperation.h"
#include "Agent/Installer/Tables/AttributeParser.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/SymbolTable.h"

namespace Agent {
namespace Installer {

template <class T>
typename AttributeParser<T>::Handler ExpandedText(std::string T::*field) {
    return [field](T& op, const char* v) {
        op.*field = GetSymbols().Expand(v);
        return InstallerStatus();
    };
}

template <class T>
typename AttributeParser<T>::Handler ExpandedFlag(bool T::*field) {
    return [field](T& op, const char* v) {
        op.*field = AttributeFlag(GetSymbols().Expand(v).c_str());
        return InstallerStatus();
    };
}

// A new T in out (the caller's list owns it), its attributes parsed.
template <class T>
InstallerStatus MakeOperation(const AttributeParser<T>& table, FileOperation*& out, const char** attributes) {
    auto* op = new T();
    out = op;
    return table.ParseAll(*op, attributes);
}

}  // namespace Installer
}  // namespace Agent
