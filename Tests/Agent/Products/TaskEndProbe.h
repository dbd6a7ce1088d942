// Runs a product task to its end while it holds a real operation on the
// product, and notes what the task's status showed at the moment it let the
// operation go: a task whose end shows before that moment answers a
// follow-up operation asked for at once with a conflict.
#pragma once

#include <atomic>
#include <cstdint>

#include "Agent/Products/Operation.h"
#include "Agent/Products/Product.h"
#include "Agent/Service/Tasks/AsyncTask.h"
#include "Shared/Json/JsonDocument.h"

namespace TestSupport {

// The task's held object in place of its operation: when the task lets it
// go, it reads the task's state, then ends the operation it carries.
class TaskEndProbe : public Tarnwell::Lock::RefCounted {
public:
    TaskEndProbe(Agent::IAsyncHandler& task, Agent::Operation* operation, std::atomic<int>& seen)
        : m_task(task), m_operation(operation), m_seen(seen) {}
    ~TaskEndProbe() override { m_seen.store(StateOf(m_task)); }

    // The "state" of the task's status; -1 without one.
    static int StateOf(Agent::IAsyncHandler& task) {
        json::Object status;
        task.GetStatus(status);
        json::Object::const_iterator found = status.Find("state");
        if (found == status.End() || !json::JsonIsNumber(found->element)) return -1;
        return static_cast<int>(found->element.CastTo<json::Number>().Value());
    }

private:
    Agent::IAsyncHandler& m_task;
    Agent::OperationRef m_operation;
    std::atomic<int>& m_seen;
};

// What one run showed: its state when its operation ended (-1: it never let
// the operation go), its state at its end, and whether an operation of
// `nextKind` was granted right after.
struct TaskEnd {
    int atRelease = -1;
    int atEnd = -1;
    bool nextGranted = false;
};

// Starts the task holding an operation of `kind` on the product and waits
// for it; the task is not started when the operation is refused.
inline TaskEnd RunHoldingOperation(Agent::IAsyncHandler& task, Agent::Product& product, int32_t kind,
                                   int32_t nextKind) {
    TaskEnd end;
    std::atomic<int> seen{-1};
    {
        Agent::OperationRef operation = product.BeginOperation(kind);
        if (operation->GetResult() != Agent::kOperationOk) return end;
        task.SetHeldObject(new TaskEndProbe(task, operation.Get(), seen));
    }
    if (!task.Start() || !task.Wait()) return end;
    end.atRelease = seen.load();
    end.atEnd = TaskEndProbe::StateOf(task);
    end.nextGranted = product.BeginOperation(nextKind)->GetResult() == Agent::kOperationOk;
    return end;
}

}  // namespace TestSupport
