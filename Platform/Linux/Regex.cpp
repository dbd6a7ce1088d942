// Wraps PCRE2 for 8-bit strings: RegexCompile hands the caller a pattern to match with RegexMatch
// and release with RegexFree. The width must be defined before pcre2.h is included.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "Tarnwell/Sys/Platform/Regex.h"

#include <pcre2.h>

#include <cstring>

namespace Tarnwell {
namespace Platform {

struct Regex {
    pcre2_code* code;
};

Regex* RegexCompile(const char* pattern, bool caseless) {
    if (!pattern) return nullptr;
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                     caseless ? PCRE2_CASELESS : 0, &error, &offset, nullptr);
    if (!code) return nullptr;
    return new Regex{code};
}

// False covers no match, a match error and null input alike, and leaves groups empty.
bool RegexMatch(const Regex* regex, const char* subject, std::vector<RegexSpan>& groups) {
    groups.clear();
    if (!regex || !subject) return false;
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(regex->code, nullptr);
    if (!data) return false;
    int result =
        pcre2_match(regex->code, reinterpret_cast<PCRE2_SPTR>(subject), std::strlen(subject), 0, 0, data, nullptr);
    if (result > 0) {
        uint32_t captures = 0;
        pcre2_pattern_info(regex->code, PCRE2_INFO_CAPTURECOUNT, &captures);
        PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data);
        // result stops at the last group that matched, so the size comes from the pattern: (a)|(b)
        // on "a" gives result 2 but three entries, the last left at its default.
        groups.resize(captures + 1);
        for (int i = 0; i < result && i <= static_cast<int>(captures); ++i) {
            // With the same pattern on "b", result is 3 yet group 1 is unset.
            if (offsets[2 * i] == PCRE2_UNSET) continue;
            groups[i].begin = static_cast<long>(offsets[2 * i]);
            groups[i].end = static_cast<long>(offsets[2 * i + 1]);
        }
    }
    pcre2_match_data_free(data);
    return result > 0;
}

void RegexFree(Regex* regex) {
    if (!regex) return;
    pcre2_code_free(regex->code);
    delete regex;
}

}  // namespace Platform
}  // namespace Tarnwell
