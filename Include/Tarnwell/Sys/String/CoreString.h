// The core library's string and containers over its allocator, and the one
// place where CoreString and std::string convert into each other.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Tarnwell/Sys/Memory/Allocator_STL.h"

namespace Tarnwell {
namespace String {

using CoreString = std::basic_string<char, std::char_traits<char>, Sys::STLAllocator<char>>;

template <class T>
using CoreVector = std::vector<T, Sys::STLAllocator<T>>;
template <class T>
using CoreDeque = std::deque<T, Sys::STLAllocator<T>>;

inline CoreString ToCoreString(std::string_view s) { return CoreString(s.data(), s.size()); }
inline CoreString ToCoreString(const char* s) { return s ? CoreString(s) : CoreString(); }
inline std::string ToStdString(const CoreString& s) { return std::string(s.data(), s.size()); }
inline std::string_view View(const CoreString& s) { return std::string_view(s.data(), s.size()); }

}  // namespace String
}  // namespace Tarnwell

namespace std {
template <>
struct hash<Tarnwell::String::CoreString> {
    size_t operator()(const Tarnwell::String::CoreString& s) const noexcept {
        return hash<string_view>()(string_view(s.data(), s.size()));
    }
};
}  // namespace std
