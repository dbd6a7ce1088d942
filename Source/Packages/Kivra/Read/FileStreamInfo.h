// Making an archived file local with everything a read of it needs: its
// region in the archive's file and, for a patch, the region of every copy
// down its chain, one after the other, each found once the one above it is
// local and its patch names the copy it applies to.
#pragma once

#include <cstdint>
#include <string>

#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/Archive/KFileQueries.h"
#include "Source/Packages/Streaming/Storage/RequestQueue.h"
#include "Tarnwell/Sys/File/File.h"

namespace Tarnwell::Streaming {

// Where an open file's bytes lie; the position is refreshed as a patch
// chain is followed.
struct StreamInfo {
    std::int64_t size = 0;               // the file's own size
    File::FileHandle storage = nullptr;  // a plain disk stream's own file
    KvrFileInfo position;                // archive, its base file, the table entry
};

// False for a null handle or one without a stream.
bool GetFileStreamInfo(HKFile file, StreamInfo* out);

// The file's region in the on-disk file that holds it; false when its
// archive is no longer open.
bool GetStreamRegion(const StreamInfo& info, File::FileHandle* file, std::int64_t* offset, std::int64_t* length);

// The whole region of the file and, for a patch, of the copies it is built
// from. Synchronous: waits for each; outcome as with MakeRangeLocal.
// Asynchronous: parent (taken over, may be null) completes once the last
// copy is local, with false when a step failed.
bool MakeFileRangeLocal(bool synchronous, StreamInfo* info, const char* name, int* outcome, CompletionCallback* parent,
                        std::int32_t priority);

// One step of an asynchronous chain: when its range is local and the file
// is a patch, it asks for the copy below with a new step that inherits the
// parent; otherwise it hands its result to the parent and lets it go.
class DeltaCompletionCallback : public CompletionCallback {
public:
    DeltaCompletionCallback(const StreamInfo& info, const char* name, CompletionCallback* parent, std::int32_t priority,
                            int depth);
    void OnCompletion() override;

private:
    StreamInfo m_info;
    std::string m_name;
    CompletionCallback* m_parent;
    std::int32_t m_priority;
    int m_depth;
};

}  // namespace Tarnwell::Streaming
