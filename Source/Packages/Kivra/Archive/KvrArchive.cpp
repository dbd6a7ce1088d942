/*
 * Creates archive objects, each stamped with the next number from one process-wide counter and set
 * up with deflate as its first compression method, and closes an unreleased base stream on
 * destruction.
 */
#include "Source/Packages/Kivra/Archive/KvrArchive.h"

#include "Source/Packages/Kivra/Compression/Compression.h"
#include "Source/Packages/Kivra/IO/Stream.h"

namespace {

std::atomic<uint32_t> g_sequence{0};

}  // namespace

KvrArchive* KvrArchive::Create(int32_t priority) {
    auto* a = new KvrArchive;
    a->priority = priority;
    a->sequence = g_sequence.fetch_add(1);
    a->compression.push_back(System_KComp::MethodCode(System_KComp::kMethodDeflate));
    return a;
}

KvrArchive::~KvrArchive() {
    // The write-back has flushed whatever the archive wrote.
    if (baseStream) System_Kivra::Stream::CloseUnwritten(baseStream);
}
