// Which operations on a product may run beside the ones already open: a new
// operation is granted, refused, or told that one of the same sort runs.
#pragma once

#include <cstdint>
#include <vector>

namespace Agent {

enum OperationType : int32_t {
    kOperationGame = 0,
    kOperationInstall = 1,
    kOperationUpdate = 2,
    kOperationVersion = 3,
    kOperationGameSession = 4,
    kOperationRepair = 5,
    kOperationUninstall = 6,
    kOperationBackfill = 7,
    kOperationMove = 8,
    kOperationModify = 9,
    kOperationNone = 10,
};

enum OperationResult : int32_t {
    kOperationOk = 0,
    kOperationConflict = 1,
    kOperationAlreadyRunning = 2,
};

// The decision about one new operation.
struct OperationRecord {
    int32_t result = kOperationOk;
    int32_t kind = kOperationNone;
    int32_t conflictingKind = kOperationNone;
};

// Walks the open kinds in order: a refusal stops the walk, a same-sort
// answer is kept unless a later kind refuses. A second game session is
// allowed only for a product that supports several.
void CheckOperationConflicts(OperationRecord& record, const std::vector<int32_t>& openKinds, bool supportsMultibox);

}  // namespace Agent
