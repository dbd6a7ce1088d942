// The steps with which chain builders wire a job list: each makes one job
// (with its preset inputs), appends it and links the previous job's output
// into one of its inputs. A refused link is a wiring fault.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Agent/Installer/Pipeline/InstallerJob.h"
#include "Agent/Installer/Pipeline/JobData.h"
#include "Agent/Installer/Pipeline/WriteJobs.h"
#include "Tarnwell/Sys/Jobs/JobList.h"

namespace Agent {
namespace Installer {

using Tarnwell::Jobs::JobList;

// Open flags of a source: its stored bytes, or its plain bytes.
constexpr std::uint32_t kOpenStored = 0x400;
constexpr std::uint32_t kOpenPlain = 0;

// Opens a source file (an archive, or with 0 the disk as well) into the
// record; a null or all-zero digest takes any content, hint -1 none,
// size -1 any.
InstallerStatus OpenSourceFile(HKFileJobData& into, const std::string& name, const std::uint8_t* md5, HKArchive archive,
                               std::uint32_t flags, std::int32_t blockHint, std::int64_t size);

// Appends the job and links `previous` (when >= 0) into `slot`; on success
// the new index is written to `index`.
InstallerStatus AddLinkedJob(JobList& list, const Tarnwell::Jobs::RefPtr<InstallerJob>& job, std::int32_t previous,
                             std::int32_t slot, std::int32_t& index);

InstallerStatus AddReadJob(JobList& list, std::int32_t& index, HKFileJobData* source, std::uint32_t line);
InstallerStatus AddMigrationReadJob(JobList& list, std::int32_t& index, HKFileJobData* source, std::uint32_t line);
InstallerStatus AddDecompressJob(JobList& list, std::int32_t& previous, HKFileJobData& source, HKArchive archive,
                                 std::int32_t slot, std::uint32_t line);
InstallerStatus AddCompressJob(JobList& list, std::int32_t& previous, RepackTarget* target, std::uint32_t sizeHint,
                               std::uint32_t flags, std::int32_t slot, std::uint32_t line);
InstallerStatus AddBlockEntryJob(JobList& list, std::int32_t& previous, HKFileJobData* source, std::int32_t slot,
                                 std::uint32_t line);
InstallerStatus AddWriteJob(JobList& list, std::int32_t& previous, RepackTarget* target, WriteJobSettings settings,
                            std::int32_t slot, std::uint32_t line);

}  // namespace Installer
}  // namespace Agent
