// The records that travel between installer jobs: byte buffers (which may
// carry the archive file whose entry the written file takes over), an open
// archive file, and the repack target with the file a writer opened on it.
// All are reference counted; the last release frees what they hold.
#pragma once

#include <cstdint>
#include <string>

#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Tarnwell/Sys/Jobs/Job.h"
#include "Tarnwell/Sys/Util/Buffer.h"

namespace Agent {
namespace Installer {

class RepackTarget;

// The bytes that all job buffers of the process hold: now, and the most
// they held at once since the last reset. The pipeline bounds the first.
// A buffer above kLargeBuffer holds a whole file; while none does, every
// job holds at most a streamed piece or a small file.
constexpr std::uint32_t kLargeBuffer = 1u << 20;
std::uint64_t HeldBufferBytes();
bool LargeBuffersHeld();
std::uint64_t PeakBufferBytes();
void ResetPeakBufferBytes();

// A heap byte buffer (exactly `size` bytes; resizing keeps the common
// prefix) with an optional archive file handle that it closes. Its own
// Resize keeps the held-bytes count; a resize through the plain buffer is
// counted only when the record goes.
template <unsigned long kAlignment>
class ManagedBuffer : public Tarnwell::Jobs::JobData, public Tarnwell::Util::Buffer {
public:
    ManagedBuffer() = default;
    explicit ManagedBuffer(std::uint32_t n) { Resize(n); }
    ~ManagedBuffer() override;

    void Resize(std::uint32_t n);
    // Takes one more reference on the file's stream (none clears).
    void AttachFile(HKFile file);
    HKFile AttachedFile() const { return m_attached; }

private:
    HKFile m_attached = nullptr;
    std::uint32_t m_counted = 0;
};

using ByteBuffer = ManagedBuffer<0ul>;

// One archive file handle, closed with the record.
class HKFileJobData : public Tarnwell::Jobs::JobData {
public:
    HKFileJobData() = default;
    ~HKFileJobData() override;

    HKFile Handle() const { return m_file; }
    // Takes over an open handle (closing the one held).
    void Adopt(HKFile file);
    void Close() { Adopt(nullptr); }

private:
    HKFile m_file = nullptr;
};

// The target a writer writes into (not owned) and the file it opened there.
class RepackTargetData : public Tarnwell::Jobs::JobData {
public:
    explicit RepackTargetData(RepackTarget* target) : m_target(target) {}

    RepackTarget* Target() const { return m_target; }
    HKFile file = nullptr;  // owned by the target

private:
    RepackTarget* m_target;
};

// The name of the file a patch job patches, for its messages.
class PatchJobParams : public Tarnwell::Jobs::JobData {
public:
    explicit PatchJobParams(std::string name) : name(std::move(name)) {}
    std::string name;
};

// A second holder of the same stream record (one more reference), or null.
HKFile CopyFileHandle(HKFile file);

}  // namespace Installer
}  // namespace Agent
