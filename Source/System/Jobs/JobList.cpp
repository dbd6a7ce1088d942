/*
 * Collects jobs and the links between them, which JobController::SubmitJobList later turns into
 * next pointers. Links name jobs by the index AddJob returned. Connect refuses a link that
 * conflicts with those present, and IsValid checks the list as a whole.
 */
#include "Tarnwell/Sys/Jobs/JobList.h"

namespace Tarnwell {
namespace Jobs {

std::int32_t JobList::AddJob(const RefPtr<Job>& job) {
    m_jobs.push_back(job);
    return std::int32_t(m_jobs.size()) - 1;
}

RefPtr<Job> JobList::GetJob(std::int32_t index) const {
    if (index < 0 || index >= GetJobCount()) return RefPtr<Job>();
    return m_jobs[index];
}

const JobList::Link* JobList::FindLinkFrom(std::int32_t source) const {
    for (const Link& link : m_links) {
        if (link.source == source) return &link;
    }
    return nullptr;
}

const JobList::Link* JobList::FindLinkTo(std::int32_t target, std::int32_t slot) const {
    for (const Link& link : m_links) {
        if (link.target == target && link.slot == slot) return &link;
    }
    return nullptr;
}

bool JobList::Connect(std::int32_t source, std::int32_t target, std::int32_t slot) {
    const RefPtr<Job> from = GetJob(source);
    const RefPtr<Job> to = GetJob(target);
    if (!from || !to || slot < 0 || slot >= to->GetInputCount()) return false;
    // A job has a single next pointer, so it can feed one slot at most, and a slot takes one
    // source.
    if (FindLinkFrom(source) || FindLinkTo(target, slot) || to->HasInput(slot)) return false;
    m_links.push_back(Link{source, target, slot});
    return true;
}

bool JobList::IsValid() const {
    const std::int32_t count = GetJobCount();
    for (std::int32_t index = 0; index < count; ++index) {
        std::vector<bool> visited(count, false);
        // Follows the links from each job: with 0 to 1 and 1 to 0, the walk visits 0, 1 and meets
        // 0 again.
        for (std::int32_t at = index; at >= 0;) {
            if (visited[at]) return false;  // a cycle of links
            visited[at] = true;
            const Link* link = FindLinkFrom(at);
            at = link ? link->target : -1;
        }
        const Job* job = m_jobs[index].get();
        for (std::int32_t slot = 0; slot < job->GetInputCount(); ++slot) {
            // A slot needs exactly one source. With neither link nor input the job would never be
            // ready; with both it would start before its source had finished.
            if ((FindLinkTo(index, slot) != nullptr) == job->HasInput(slot)) return false;
        }
    }
    return true;
}

}  // namespace Jobs
}  // namespace Tarnwell
