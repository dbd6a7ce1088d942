// A work order: jobs in the order they were added and the links that feed
// one job's output into another's input slot.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Tarnwell/Sys/Jobs/Job.h"

namespace Tarnwell {
namespace Jobs {

class JobList {
public:
    struct Link {
        std::int32_t source;
        std::int32_t target;
        std::int32_t slot;
    };

    std::int32_t AddJob(const RefPtr<Job>& job);   // the new job's index
    RefPtr<Job> GetJob(std::int32_t index) const;  // null outside the list
    // False for an index outside the list, a slot outside the target's
    // inputs, a source that already has a link, a slot already fed or
    // already holding an input.
    bool Connect(std::int32_t source, std::int32_t target, std::int32_t slot);

    std::int32_t GetJobCount() const { return std::int32_t(m_jobs.size()); }
    const std::vector<Link>& GetLinks() const { return m_links; }
    const Link* FindLinkFrom(std::int32_t source) const;
    const Link* FindLinkTo(std::int32_t target, std::int32_t slot) const;
    // No cycle of links, and every input slot filled or fed, never both.
    bool IsValid() const;

private:
    std::vector<RefPtr<Job>> m_jobs;
    std::vector<Link> m_links;
};

}  // namespace Jobs
}  // namespace Tarnwell
