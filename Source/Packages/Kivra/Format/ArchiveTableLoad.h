// Loading an open archive's tables into memory, once, on first use or at
// open: the classic hash, block and high-block tables, or for format 3 the
// HET and BET tables, then "(attributes)".
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct KvrArchive;

namespace System_Kivra {

// True when the tables are in memory. A table that cannot be read is
// printed to standard error and leaves empty tables in which every lookup
// finds nothing.
bool LoadArchiveTables(KvrArchive* archive);

struct StreamRecord;

// In an archive with chunk digests, the stored bytes of a file (a patch
// file's patch information included) are read through a view that checks
// them chunk by chunk.
bool AttachChunkDigestView(StreamRecord* file, const KvrArchive* tables);

// Reads "(listfile)" into the archive once (nothing when it has none).
bool LoadListfile(KvrArchive* archive);
// The caller's text as the archive's listfile.
void SetListfileText(KvrArchive* archive, const char* text, size_t length);

// The whole content of a named file of the archive, read through the
// archive-file base; false when it is absent, unusable, larger than limit
// or unreadable.
bool ReadArchivedFile(KvrArchive* archive, const char* name, uint64_t limit, std::vector<uint8_t>* out);

}  // namespace System_Kivra
