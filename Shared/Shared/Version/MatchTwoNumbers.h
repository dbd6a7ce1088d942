// Pulls two numbers out of a name by a caseless regular expression.
#pragma once

namespace Version {

// Capture groups 1 and 2 that took part in the match set first and second
// (their leading digits, 0 without any); others stay unchanged. False when
// the pattern does not compile or does not match.
bool MatchTwoNumbers(const char* pattern, const char* subject, int* first, int* second);

}  // namespace Version
