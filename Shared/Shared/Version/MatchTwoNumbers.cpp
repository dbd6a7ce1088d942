/*
 * Compiles the pattern afresh on each call, matches it against the subject and passes groups 1 and
 * 2 to StoreGroup, which skips a null output, so a caller may ask for one number only.
 */
#include "Shared/Shared/Version/MatchTwoNumbers.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "Tarnwell/Sys/Platform/Regex.h"

namespace Version {

namespace {

void StoreGroup(const char* subject, const std::vector<Tarnwell::Platform::RegexSpan>& groups, size_t index, int* out) {
    if (!out || index >= groups.size() || !groups[index].Matched()) return;
    // The copy ends where the group ends; atoi on the subject itself could run on into digits
    // behind it.
    std::string text(subject + groups[index].begin, static_cast<size_t>(groups[index].end - groups[index].begin));
    *out = std::atoi(text.c_str());
}

}  // namespace

bool MatchTwoNumbers(const char* pattern, const char* subject, int* first, int* second) {
    Tarnwell::Platform::RegexPtr regex(Tarnwell::Platform::RegexCompile(pattern, true));
    if (!regex) return false;
    std::vector<Tarnwell::Platform::RegexSpan> groups;
    bool matched = subject && Tarnwell::Platform::RegexMatch(regex.get(), subject, groups);
    if (!matched) return false;
    StoreGroup(subject, groups, 1, first);
    StoreGroup(subject, groups, 2, second);
    return true;
}

}  // namespace Version
