/*
 * Stores the stages, overall progress and download rate of an update, and derives totals and the
 * current stage from them. SetStage and SetProgress fill a record; the getters compute from it on
 * each call and cache nothing. Copies are deep, so a record passed on does not change with its
 * source. NeedsRecalibration compares two records to see whether the stage sizes have moved.
 */
#include "Launcher/App/Progress/UpdateProgressData.h"

#include "Launcher/Backend/AgentClient/AgentClient.h"
#include "Tarnwell/Sys/Log/Log.h"

namespace Aurelis {

struct UpdateProgressData::Data {
    Stage stages[kStageCount];
    int stageCount = kStageCount;
    double progress = 0;
    std::int64_t downloadRate = 0;
};

UpdateProgressData::UpdateProgressData() : m_d(new Data) {}
UpdateProgressData::UpdateProgressData(const UpdateProgressData& other) : m_d(new Data(*other.m_d)) {}
// Copies the contents into the existing Data, so each object keeps its own and self-assignment
// does no harm.
UpdateProgressData& UpdateProgressData::operator=(const UpdateProgressData& other) {
    *m_d = *other.m_d;
    return *this;
}
UpdateProgressData::~UpdateProgressData() = default;

void UpdateProgressData::SetProgress(double progress) { m_d->progress = progress; }
double UpdateProgressData::GetProgress() const { return m_d->progress; }
void UpdateProgressData::SetDownloadRate(std::int64_t rate) { m_d->downloadRate = rate; }
std::int64_t UpdateProgressData::GetDownloadRate() const { return m_d->downloadRate; }

// The index is not checked and must be below kStageCount.
void UpdateProgressData::SetStage(int index, std::int64_t required, std::int64_t downloaded, std::int64_t updateTotal,
                                  std::int64_t updateCurrent, double threshold) {
    Stage& stage = m_d->stages[index];
    stage.required = required;
    stage.downloaded = downloaded;
    stage.updateTotal = updateTotal;
    stage.updateCurrent = updateCurrent;
    stage.threshold = threshold;
}

int UpdateProgressData::GetStageCount() const { return m_d->stageCount; }
const UpdateProgressData::Stage& UpdateProgressData::GetStage(int index) const { return m_d->stages[index]; }
std::int64_t UpdateProgressData::GetStageRequired(int index) const { return GetStage(index).required; }
double UpdateProgressData::GetStageThreshold(int index) const { return GetStage(index).threshold; }

namespace {
// Adds one figure over all stages; the callable picks which.
template <typename F>
std::int64_t Sum(const UpdateProgressData& data, F field) {
    std::int64_t total = 0;
    for (int i = 0; i < data.GetStageCount(); ++i) total += field(data.GetStage(i));
    return total;
}
}  // namespace

std::int64_t UpdateProgressData::GetTotalRequired() const {
    return Sum(*this, [](const Stage& s) { return s.required; });
}
std::int64_t UpdateProgressData::GetCurrentTotal() const { return GetTotalRequired(); }
std::int64_t UpdateProgressData::GetTotalRemaining() const {
    return Sum(*this, [](const Stage& s) { return s.GetRemaining(); });
}
std::int64_t UpdateProgressData::GetTotalUpdateTotal() const {
    return Sum(*this, [](const Stage& s) { return s.updateTotal; });
}

// A record with 1000 required in the first stage and 0 in the next two is the single-stage form.
bool UpdateProgressData::IsStaged() const {
    return !(m_d->stages[0].required == 1000 && m_d->stages[1].required == 0 && m_d->stages[2].required == 0);
}

// At exactly 1.0 this is the stage count, one past the last valid index, so don't pass it to
// GetStage unchecked. Otherwise the highest stage whose threshold lies strictly below the
// progress: with three stages at 0, 0.4 and 0.8, progress 0.5 gives 1 and 0.4 still gives 0.
int UpdateProgressData::GetCurrentStage() const {
    if (m_d->progress == 1.0) return m_d->stageCount;
    for (int i = m_d->stageCount - 1; i >= 0; --i)
        if (m_d->stages[i].threshold < m_d->progress) return i;
    return 0;
}

bool UpdateProgressData::NeedsRecalibration(const UpdateProgressData& other) const {
    // A single-stage record counts thousandths of the progress, not bytes:
    // the first staged record after one changes the form, not the sizes.
    if (GetTotalRequired() == 0 || !IsStaged()) return false;
    // With nothing left in the other record, differing sizes no longer matter.
    if (other.GetTotalRemaining() <= 0) return false;
    // Any difference in a stage's required size is enough; the first one found is logged and ends
    // the search.
    for (int i = 0; i < m_d->stageCount; ++i) {
        if (other.GetStageRequired(i) != GetStageRequired(i)) {
            Tarnwell::Log::Printf(
                2, AgentClient::GetLogPath(), "Need Recalibration: other.required=%lld, data.required=%lld\n",
                static_cast<long long>(other.GetStageRequired(i)), static_cast<long long>(GetStageRequired(i)));
            return true;
        }
    }
    return false;
}

}  // namespace Aurelis
