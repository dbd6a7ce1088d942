// How the execute phase fills a streamed archive target: the partial file
// is made at its full size, the streaming layer fetches the new archive's
// header and tables into it, and (outside web-install mode) every entry that
// local data can make is queued for the job pipeline; the rest is streamed
// when read. The steps are `OpenRepackTarget` members; this header holds
// what tests may replace.
#pragma once

#include <cstdint>
#include <functional>

#include "Source/Packages/Kivra/Archive/KFile.h"

namespace Agent {
namespace Installer {

// Opens an archive the way `KFileOpenArchive` does. Tests replace it to
// count or fail the open attempts; an empty function restores the library's.
using StreamedArchiveOpener =
    std::function<bool(const char* path, std::int32_t priority, std::uint32_t flags, HKArchive* out)>;
void SetStreamedArchiveOpener(StreamedArchiveOpener opener);

// How often the table fetch and the open are tried.
constexpr int kStreamedOpenAttempts = 10;
// Open flags: fetch the header and the tables; load the tables.
constexpr std::uint32_t kOpenFetchTables = 0xC00;
constexpr std::uint32_t kOpenLoadTables = 0x800;

}  // namespace Installer
}  // namespace Agent
