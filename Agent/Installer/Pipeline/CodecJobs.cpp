/*
 * Packs and unpacks file data in memory by putting a memory stream under an archive library
 * handle, so that the library's own read and write calls do the codec work. Input 0 of each job is
 * the file handle and input 1 the byte buffer; the result goes on through SetOutput. The two codec
 * jobs report a failure through Fail and return false without setting an output.
 */
#include "Agent/Installer/Pipeline/CodecJobs.h"

#include "Agent/Installer/Pipeline/JobData.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/Read/KFileAccessors.h"
#include "Tarnwell/Sys/Error/ErrorList.h"

namespace Agent {
namespace Installer {

namespace {

int LastFileError() { return static_cast<int>(Tarnwell::File::GetLastError()); }

// Makes a memory stream over the buffer the file's data stream; the file
// keeps its own reference on it.
bool AttachMemory(HKFile file, ByteBuffer* buffer) {
    HKFile memory = nullptr;
    if (!System_Kivra::Stream::OpenMemory(&memory, buffer)) return false;
    bool attached = KFileAttachSourceStream(file, memory, 0);
    System_Kivra::Stream::CloseUnwritten(memory);  // the file holds its own reference
    return attached;
}

}  // namespace

bool DecompressJob::Execute() {
    HKFile file = static_cast<HKFileJobData*>(GetInput(0))->Handle();
    auto* stored = static_cast<ByteBuffer*>(GetInput(1));
    bool attached = AttachMemory(file, stored);
    std::int64_t size = KFileGetFileSize(file);
    Tarnwell::Jobs::RefPtr<ByteBuffer> output(new ByteBuffer(size > 0 ? std::uint32_t(size) : 0));
    std::uint32_t got = 0;
    KFileSetFilePosition(file, 0, 0);
    // An empty file needs no read and passes with an empty buffer. Otherwise the read must deliver
    // the full size: 999 bytes of 1000 is a failure. A negative size also gives a zero-length
    // buffer above, which is why size >= 0 is tested separately.
    if (attached && size >= 0 &&
        (output->size == 0 || (KFileReadFile(file, output->data, output->size, &got) && got == output->size))) {
        SetOutput(output.get());
        return true;
    }
    std::string name = KFileGetFileName(file);
    Fail(MakeFormattedString("WARNING: error %d decompressing %s from disk ", LastFileError(),
                             SlashedName(name).c_str()),
         MediaErrorMessage(" : DecompressJob::Execute()", name, name));
    return false;
}

bool CompressJob::Execute() {
    HKFile compressor = static_cast<HKFileJobData*>(GetInput(0))->Handle();
    auto* plain = static_cast<ByteBuffer*>(GetInput(1));
    const bool sized = KFileSetFileSize(compressor, plain->size, 0);
    std::int64_t size = KFileGetFileSize(compressor);
    // The buffer starts at the size the compressor reports and becomes its data stream, so the
    // write below fills it with packed bytes. Resize then sets it to the compressed length, for
    // example from 1000 down to 400.
    Tarnwell::Jobs::RefPtr<ByteBuffer> output(new ByteBuffer(size > 0 ? std::uint32_t(size) : 0));
    output->AttachFile(compressor);
    bool ok = sized && AttachMemory(compressor, output.get()) && KFileWriteFile(compressor, plain->data, plain->size);
    std::int64_t packed = ok ? KFileGetCompressedSize(compressor) : -1;
    if (ok && packed >= 0 && packed <= std::int64_t(0xFFFFFFFFu)) {
        output->Resize(std::uint32_t(packed));
        SetOutput(output.get());
        return true;
    }
    std::string name = KFileGetFileName(compressor);
    Fail(MakeFormattedString("WARNING: error %d compressing %s ", LastFileError(), SlashedName(name).c_str()),
         MediaErrorMessage(" : CompressJob::Execute", name, name));
    return false;
}

bool BlockEntryJob::Execute() {
    HKFile file = static_cast<HKFileJobData*>(GetInput(0))->Handle();
    auto* buffer = static_cast<ByteBuffer*>(GetInput(1));
    buffer->AttachFile(file);
    SetOutput(buffer);
    return true;
}

}  // namespace Installer
}  // namespace Agent
