// Reading component records from the places a locator names: a bundle's
// component file, a component file inside an archive, an executable's
// component section, a bundle's Info.plist, or a file whose first word
// points at its component text.
#pragma once

#include <string>

#include "Shared/Shared/Version/ComponentRecord.h"

namespace Version {

// The reading of a locator for a path the caller already has: kinds 4, 8,
// 6, 9 and 10 read their source; every other kind empties the list and
// gives false.
bool ReadComponents(const std::string& path, int kind, ComponentRecordList& records);

// "Contents/Resources/TarnwellComponent.xml" of the bundle at the path.
bool ReadBundleComponentFile(const std::string& bundlePath, ComponentRecordList& records);
// "TarnwellComponent.xml" in the archive "archive[#folder]".
bool ReadArchiveComponentFile(const std::string& path, ComponentRecordList& records);
// The executable's "TARNWELLCOMPONENT" section.
bool ReadExecutableComponentSection(const std::string& path, ComponentRecordList& records);
// The bundle's Info.plist version as one record of component "Game" of the
// third game: RoE, or RoET when the first part is 0; the version text is
// the fourth part alone.
bool ReadBundleGameRecord(const std::string& bundlePath, ComponentRecordList& records);
// The file's first four bytes (machine order) give the position of its
// component text, which runs to the first zero byte or the end of the file.
bool ReadOffsetComponentFile(const std::string& path, ComponentRecordList& records);

}  // namespace Version
