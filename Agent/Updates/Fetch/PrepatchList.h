// The commands of a fetched, signed archive: its "prepatch.lst" names files
// to extract beside the archive, files to delete there and programs to
// start. Nothing in the list is read before the archive is authenticated
// with the publisher's archive key (a setting), and every name stays inside
// the archive's folder.
#pragma once

#include <string>

namespace Zedaz {

enum PrepatchResult : int {
    kPrepatchRunning = 0,
    kPrepatchDone = 1,
    kPrepatchNotOpened = 3,
    kPrepatchNotAuthentic = 4,
    kPrepatchNoList = 5,
    kPrepatchExecuteFailed = 7,
    kPrepatchExtractFailed = 8,
    kPrepatchDeleteFailed = 9,
};

enum PrepatchSkip : int {
    kSkipExtract = 1,
    kSkipDelete = 2,
    kSkipExecute = 4,
};

struct PrepatchRunner {
    int result = kPrepatchRunning;
    std::string archivePath;
    std::string baseFolder;
    // The path a failure concerns; empty for an empty command argument.
    std::string detail;
    int skipFlags = 0;
};

void RunPrepatchList(PrepatchRunner& runner, const std::string& archivePath, int skipFlags);

// The base folder joined with a command's name ('\' read as '/'), or an
// empty text when the name is absolute, climbs with "..", or the whole
// reaches 1024 bytes.
std::string ConfinedTarget(const std::string& baseFolder, const std::string& name);

}  // namespace Zedaz
