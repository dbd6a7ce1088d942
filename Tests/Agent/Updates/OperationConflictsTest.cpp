/*
 * Checks which kinds of operation may run side by side. The first test gives the checker one open
 * operation at a time and compares every pair with a table, with and without several sessions. The
 * second gives it lists of open operations, to show how the single verdicts are combined.
 */
#include "Agent/Updates/OperationConflicts.h"

#include <gtest/gtest.h>

using namespace Agent;

namespace {

// The whole table: row = open kind, column = new kind; O granted, J same
// sort, C refused, M granted only with several sessions.
TEST(OperationConflicts, TheTableDecidesEveryPairOfKinds) {
    // Read it as rows[open][added]: rows[0][1] is C, so kind 1 is refused while kind 0 is open,
    // yet rows[0][2] is O.
    const char* rows[10] = {"OCOOOOOOOO", "CCJCCCCCCC", "CCJCCCCCCC", "CCCJOCCOCC", "CCCOMCCOCO",
                            "CCCCCJCCCC", "CCCCCCJCCC", "CCCOOCCJCC", "CCCCCCCCCC", "CCCCCCCCCC"};
    for (bool multibox : {false, true}) {
        for (int open = 0; open < 10; ++open) {
            for (int added = 0; added < 10; ++added) {
                char cell = rows[open][added];
                if (cell == 'M') cell = multibox ? 'O' : 'C';
                OperationRecord record;
                record.kind = added;
                CheckOperationConflicts(record, {open}, multibox);
                int expected = cell == 'O' ? kOperationOk : cell == 'J' ? kOperationAlreadyRunning : kOperationConflict;
                EXPECT_EQ(expected, record.result) << open << " -> " << added;
                // The open kind is reported for "same sort" as well as for a refusal; only a
                // granted operation leaves it at none.
                EXPECT_EQ(cell == 'O' ? kOperationNone : open, record.conflictingKind) << open << " -> " << added;
            }
        }
    }
}

// With 3 and 8 open and 3 added, the 3 gives "same sort", but the walk goes on and the refusal by
// 8 replaces it. An open kind outside the table, such as 12, refuses too.
TEST(OperationConflicts, TheWalkKeepsSameSortUntilARefusal) {
    struct Case {
        std::vector<int32_t> open;
        int32_t kind;
        int32_t result;
        int32_t conflicting;
    } cases[] = {
        {{0, 1}, 2, kOperationAlreadyRunning, 1},    {{3, 8}, 3, kOperationConflict, 8},
        {{0, 3, 7}, 7, kOperationAlreadyRunning, 7}, {{0, 4}, 3, kOperationOk, kOperationNone},
        {{0, 12}, 4, kOperationConflict, 12},        {{}, 8, kOperationOk, kOperationNone},
    };
    for (const Case& c : cases) {
        OperationRecord record;
        record.kind = c.kind;
        CheckOperationConflicts(record, c.open, false);
        EXPECT_EQ(c.result, record.result) << c.kind;
        EXPECT_EQ(c.conflicting, record.conflictingKind) << c.kind;
    }
}

}  // namespace
