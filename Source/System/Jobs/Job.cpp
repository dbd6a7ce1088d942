/*
 * Keeps a job's input slots and its link to the job that takes its output, and records whether it
 * succeeded. A job is ready once each of its counted slots is filled; one without inputs is ready
 * at once.
 */
#include "Tarnwell/Sys/Jobs/Job.h"

namespace Tarnwell {
namespace Jobs {

namespace {

std::int32_t ClampInputs(std::int32_t count) {
    if (count < 0) return 0;
    return count > Job::kMaxInputs ? Job::kMaxInputs : count;
}

}  // namespace

Job::Job(std::int32_t inputCount) : m_inputCount(ClampInputs(inputCount)) {}

Job::~Job() = default;

bool Job::IsReady() const {
    for (std::int32_t i = 0; i < m_inputCount; ++i) {
        if (!m_inputs[i]) return false;
    }
    return true;
}

void Job::SetInput(std::int32_t slot, JobData* data) {
    if (slot < 0 || slot >= kMaxInputs) return;
    m_inputs[slot] = data;
}

void Job::SetNext(Job* next, std::int32_t slot) {
    m_next = next;
    m_nextSlot = slot;
}

bool Job::Run() {
    // A skipped job does not execute and counts as failed, which makes JobController::PassOn skip
    // the job behind it too.
    const bool result = IsSkipped() ? false : Execute();
    m_succeeded.store(result, std::memory_order_release);
    return result;
}

bool Job::HasInput(std::int32_t slot) const { return slot >= 0 && slot < m_inputCount && m_inputs[slot]; }

JobData* Job::GetInput(std::int32_t slot) const {
    return slot >= 0 && slot < kMaxInputs ? m_inputs[slot].get() : nullptr;
}

}  // namespace Jobs
}  // namespace Tarnwell
