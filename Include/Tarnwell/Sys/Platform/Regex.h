// Perl-compatible regular expressions (PCRE2) behind three calls.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace Tarnwell {
namespace Platform {

struct Regex;

// One group of a match: byte offsets into the subject, both -1 when the
// group took no part in the match.
struct RegexSpan {
    long begin = -1;
    long end = -1;
    bool Matched() const { return begin >= 0; }
};

// Null when the pattern does not compile.
Regex* RegexCompile(const char* pattern, bool caseless);
// Searches the subject from its start. True on a match, with `groups` holding
// the whole match and then every capture group of the pattern.
bool RegexMatch(const Regex* regex, const char* subject, std::vector<RegexSpan>& groups);
void RegexFree(Regex* regex);

struct RegexDeleter {
    void operator()(Regex* regex) const { RegexFree(regex); }
};
// Owns a compiled expression from RegexCompile.
using RegexPtr = std::unique_ptr<Regex, RegexDeleter>;

}  // namespace Platform
}  // namespace Tarnwell
