#include "Agent/Updates/OperationConflicts.h"

namespace Agent {

namespace {

// O allowed, J same sort, C refused, M allowed only with several sessions.
constexpr const char* kRules[10] = {
    "OCOOOOOOOO",  // game
    "CCJCCCCCCC",  // install
    "CCJCCCCCCC",  // update
    "CCCJOCCOCC",  // version
    "CCCOMCCOCO",  // game session
    "CCCCCJCCCC",  // repair
    "CCCCCCJCCC",  // uninstall
    "CCCOOCCJCC",  // backfill
    "CCCCCCCCCC",  // move
    "CCCCCCCCCC",  // modify
};

char Rule(int32_t open, int32_t added, bool supportsMultibox) {
    if (open < 0 || open > 9 || added < 0 || added > 9) return 'C';
    char rule = kRules[open][added];
    if (rule == 'M') return supportsMultibox ? 'O' : 'C';
    return rule;
}

}  // namespace

void CheckOperationConflicts(OperationRecord& record, const std::vector<int32_t>& openKinds, bool supportsMultibox) {
    record.result = kOperationOk;
    for (int32_t open : openKinds) {
        char rule = Rule(open, record.kind, supportsMultibox);
        if (rule == 'O') continue;
        record.conflictingKind = open;
        if (rule == 'C') {
            record.result = kOperationConflict;
            return;
        }
        record.result = kOperationAlreadyRunning;
    }
}

}  // namespace Agent
