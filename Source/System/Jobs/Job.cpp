#include "Tarnwell/Sys/Jobs/Job.h"

namespace Tarnwell {
namespace Jobs {

namespace {

std::int32_t ClampInputs(std::int32_t count) {
    if (count < 0) return 0;
    return count > Job::kMaxInputs ? Job::kMaxInputs : count;
}

}  // namespace

Job::Job(std::int32_t inputCount) : inputCount_(ClampInputs(inputCount)) {}

Job::~Job() = default;

bool Job::IsReady() const {
    for (std::int32_t i = 0; i < inputCount_; ++i) {
        if (!inputs_[i]) return false;
    }
    return true;
}

void Job::SetInput(std::int32_t slot, JobData* data) {
    if (slot < 0 || slot >= kMaxInputs) return;
    inputs_[slot] = data;
}

void Job::SetNext(Job* next, std::int32_t slot) {
    next_ = next;
    nextSlot_ = slot;
}

bool Job::Run() {
    const bool result = IsSkipped() ? false : Execute();
    succeeded_.store(result, std::memory_order_release);
    return result;
}

bool Job::HasInput(std::int32_t slot) const { return slot >= 0 && slot < inputCount_ && inputs_[slot]; }

JobData* Job::GetInput(std::int32_t slot) const {
    return slot >= 0 && slot < kMaxInputs ? inputs_[slot].get() : nullptr;
}

}  // namespace Jobs
}  // namespace Tarnwell
