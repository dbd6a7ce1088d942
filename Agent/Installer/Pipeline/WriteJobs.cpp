/*
 * Puts finished bytes into the current target, either from a job's buffer or from a shared block
 * of zeros. Both jobs take the target record as input 0, open the file through it, write by way of
 * the handle kept there and close that handle again. A buffer write first lays out data, digests
 * and padding in one block, and sets the entry's sizes before the write. The zero block is made on
 * first use under a mutex and lasts until it is freed explicitly.
 */
#include "Agent/Installer/Pipeline/WriteJobs.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "Agent/Installer/Pipeline/InterleavedMD5List.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/State/ProgressTracker.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Targets/RepackTarget.h"
#include "Source/Packages/Kivra/Patch/PatchChain.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

namespace Agent {
namespace Installer {

namespace {

constexpr std::uint32_t kStoredCompressed = 0x200;
constexpr std::uint32_t kSmallCopy = 2048;

// Allocated once and not deleted, so the mutex stays usable while other statics are destroyed at
// exit.
std::mutex& ZeroMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::unique_ptr<std::uint8_t[]>& ZeroBuffer() {
    static std::unique_ptr<std::uint8_t[]> buffer;
    return buffer;
}

// The size counts only for the call that allocates; later calls get the existing block whatever
// they ask for. The empty parentheses after the array size are what zero the memory. A returned
// pointer is valid until FreeZeroBuffer runs.
const std::uint8_t* Zeros(std::unique_ptr<std::uint8_t[]>& buffer, std::size_t size) {
    std::lock_guard<std::mutex> hold(ZeroMutex());
    if (!buffer) buffer.reset(new std::uint8_t[size]());
    return buffer.get();
}

// A streaming target gets the message as a warning and the job detaches; otherwise the status
// itself is reported.
bool WarnOrReport(InstallerJob& job, const InstallerStatus& status) {
    if (CurrentTargetIsStreaming()) {
        job.WarnAndDetach(status.Message());
    } else {
        job.ReportStatus(status);
    }
    return false;
}

// The archive that holds an open target file, 0 for a disk file.
HKArchive ArchiveOfFile(HKFile file) {
    HKArchive archive = 0;
    if (file == nullptr || !KFileGetFileArchive(file, &archive)) return 0;
    return archive;
}

}  // namespace

const std::uint8_t* GetZeroBuffer() { return Zeros(ZeroBuffer(), ZeroWriteJob::kPiece); }

void FreeZeroBuffer() {
    std::lock_guard<std::mutex> hold(ZeroMutex());
    ZeroBuffer().reset();
}

InstallerStatus OpenTargetFile(RepackTargetData& target, const std::string& name, const std::string& input,
                               std::uint32_t size, const std::string& attributes) {
    return target.Target()->Open(name, input, size, attributes, kOpenTargetForJobs, target.file);
}

void AdvanceProgress(float weight) {
    // Written as a negated comparison so that a NaN weight is turned away along with zero and
    // negative ones.
    if (!(weight > 0.0f)) return;
    ProgressTracker& tracker = GetProgressTracker();
    auto hold = tracker.Scope();
    float start = tracker.GetPosition();
    // The range must be pushed before the report and popped after it. From position 0.40 with
    // weight 0.05, the range starts at 0.40 and the position is set to 0.45 before the report of
    // 1.0.
    tracker.PushRange(start, weight);
    tracker.SetPosition(start + weight);
    tracker.Report(1.0f);
    tracker.PopRange();
}

void WriteJob::Failed(const InstallerStatus& status) { WarnOrReport(*this, status); }

bool WriteJob::Execute() {
    auto* record = static_cast<RepackTargetData*>(GetInput(0));
    auto* buffer = static_cast<ByteBuffer*>(GetInput(1));
    const std::uint64_t n = buffer->size;
    // Digests are looked up by the low 32 bits of the offset, so the default offset of -1 becomes
    // the key 0xFFFFFFFF.
    auto digests = FindInterleavedMD5s(std::uint32_t(std::uint64_t(m_settings.offset) & 0xFFFFFFFFu));
    const std::uint64_t digestBytes = std::uint64_t(digests.first) * InterleavedMD5List::kDigestSize;
    const std::uint64_t padding = m_settings.padding > 0 ? std::uint64_t(m_settings.padding) : 0;
    // The sum is formed in 64 bits and checked before the narrowing casts below; a total above
    // 4294967295 would otherwise wrap to a small size.
    if (n + digestBytes + padding > 0xFFFFFFFFull) {
        Failed(InstallerStatus::Error(InstallerFormatLocalized("{File%sIsOver4GB} (WriteJob::Execute)",
                                                               SlashedName(m_settings.destination).c_str()),
                                      kDetailOpen));
        return false;
    }
    // The block becomes data, digests, padding. With 1000 data bytes, 32 digest bytes and 8 of
    // padding it is 1040 long, the digests start at 1000 and the zeros at 1032.
    buffer->Resize(std::uint32_t(n + digestBytes + padding));
    if (digestBytes > 0) std::memcpy(buffer->data + n, digests.second, std::size_t(digestBytes));
    std::uint64_t length = n + digestBytes;
    if (padding > 0) {
        std::memset(buffer->data + length, 0, std::size_t(padding));
        length += padding;
    }
    // Digests and padding stand on both sides, so this really compares the data size with the
    // expected one; -1 turns the check off. On a mismatch, such as 900 bytes where 1000 were
    // expected, the job logs, leaves the target unopened and still returns true.
    if (m_settings.expectedSize != -1 &&
        length != std::uint64_t(std::int64_t(m_settings.expectedSize)) + padding + digestBytes) {
        GetInstallLog().AddEntry(MakeFormattedString(
            "WARNING: Write job cancelled dest=%s input=%s. Expected size to be %d bytes but actual was %d bytes.",
            m_settings.destination.c_str(), m_settings.input.c_str(), m_settings.expectedSize, int(n)));
        return true;
    }
    InstallerStatus opened =
        OpenTargetFile(*record, m_settings.destination, m_settings.input, std::uint32_t(length), m_settings.attributes);
    if (opened.Code() > kMessage) {
        Failed(opened);
        return false;
    }
    return Store(*record, buffer, std::uint32_t(length));
}

InstallerStatus WriteJob::StoreError() const {
    return InstallerStatus::Error(InstallerFormatLocalized("{ErrorWriting%s} {ContactTechSupport} (WriteJob::Store)",
                                                           InstallerToSlashes(m_settings.destination).c_str()));
}

bool WriteJob::Store(RepackTargetData& record, ByteBuffer* buffer, std::uint32_t length) {
    RepackTarget* target = record.Target();
    // An entry that cannot take its sizes would store the bytes as another file.
    bool shaped = true;
    // A negative offset marks a write without a position of its own, and only then are the entry's
    // sizes set. A buffer with an attached file passes on that file's info; otherwise a flat
    // target gets the buffer's size. A null handle needs no shaping and counts as success.
    if (m_settings.offset < 0) {
        if (buffer->AttachedFile() != nullptr) {
            shaped = record.file == nullptr || KFileCopyFileInfo(record.file, buffer->AttachedFile());
        } else if (target->IsFlat()) {
            // A fork target's data may lose its trailer or live behind a
            // sidecar header: its size is what the write leaves.
            shaped = record.file == nullptr || KFileSetFileSize(record.file, buffer->size, 0);
        }
    }
    // Progress moves before the write, so the file's share is counted even when the write fails.
    AdvanceProgress(m_settings.weight);
    InstallerStatus status = target->Write(record.file, buffer->data, length, m_settings.offset);
    // A shaping failure replaces the status only if the write brought no warning or error of its
    // own, so the more specific message survives.
    if (!shaped && status.Code() < kWarning) status = StoreError();
    std::uint32_t flags = target->GetFileFlags(m_settings.destination, 0);
    HKArchive archive = ArchiveOfFile(record.file);
    // The order of the conditions matters: the commit runs for a matching archive file even after
    // a failed write, and the status test comes last so that an earlier failure is kept. It needs
    // the open handle and so must precede Close.
    if (archive != 0 && KFileGetCreationChunkSize(archive) > 0 && (flags & kStoredCompressed) &&
        !KFileCommitFileSpace(record.file) && status.Code() < kWarning) {
        status = StoreError();
    }
    // A file whose data did not close cleanly counts as failed like one whose write did.
    InstallerStatus closed = target->Close(record.file);
    if (status.Code() < kWarning && !closed.IsError()) return true;
    // The write's failure takes precedence over the one from closing.
    Failed(status.Code() >= kWarning ? status : closed);
    return false;
}

bool ZeroWriteJob::Execute() {
    auto* record = static_cast<RepackTargetData*>(GetInput(0));
    if (m_weight > 0.0f) {
        AdvanceProgress(m_weight);
        if (!m_name.empty()) {
            std::size_t slash = m_name.find_last_of("/\\");
            GetStatusBoard().SetProgressMessage(slash == std::string::npos ? m_name : m_name.substr(slash + 1),
                                                "{Installing%s}");
        }
    }
    // A negative count is treated as zero: the file is opened with size 0, nothing is written and
    // it is closed again.
    InstallerStatus status =
        OpenTargetFile(*record, m_name, std::string(), std::uint32_t(m_count < 0 ? 0 : m_count), std::string());
    if (status.Code() > kMessage) {
        ReportStatus(status);
        return false;
    }
    const std::uint8_t* zeros = GetZeroBuffer();
    std::int64_t offset = m_offset;
    std::int64_t remaining = m_count < 0 ? 0 : m_count;
    while (remaining > 0) {
        // A piece can't exceed the shared zero block. A count of 12000000 is written as 5242880,
        // 5242880 and 1514240 bytes, each at the offset where the last one ended.
        std::uint32_t piece = std::uint32_t(remaining < kPiece ? remaining : kPiece);
        status.Fold(record->Target()->Write(record->file, zeros, piece, offset));
        if (status.Code() > kMessage) {
            ReportStatus(status);
            // Leaves the loop rather than the method, so the handle is still closed below.
            break;
        }
        offset += piece;
        remaining -= piece;
    }
    InstallerStatus closed = record->Target()->Close(record->file);
    if (closed.IsError()) ReportStatus(closed);
    return true;
}

}  // namespace Installer
}  // namespace Agent
