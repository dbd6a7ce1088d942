/*
 * Runs a table of strings through TrimBlanks, which strips spaces first and tabs second, so the
 * order of the two decides what stays.
 */
#include "Agent/Service/Http/RequestEntry.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(RequestEntryTest, TrimBlanksTakesBlanksThenTabsFromBothEnds) {
    const std::pair<const char*, const char*> cases[] = {
        {"  0123  ", "0123"},
        {"\t\t0123\t", "0123"},
        {" \t0123\t ", "0123"},
        {"\t 0123 \t", " 0123 "},  // tabs outside blanks: the blanks stay
        {"", ""},
        {"   ", ""},
        {"a b", "a b"},
    };
    // Quoted so that blanks at the ends show in a failure.
    for (const auto& [input, expected] : cases) EXPECT_EQ(expected, Agent::TrimBlanks(input)) << '"' << input << '"';
}

}  // namespace
