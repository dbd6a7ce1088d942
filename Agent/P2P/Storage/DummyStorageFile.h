// A streamed file whose tags are not wanted: reads as zeros, keeps nothing
// and never holds a range, so its pieces are never reported present.
#pragma once

#include "Agent/P2P/Storage/AlignmentStorageFile.h"

namespace Shared {
namespace BitTorrent {

class DummyStorageFile : public AlignmentStorageFile {
public:
    using AlignmentStorageFile::AlignmentStorageFile;
    bool HasRange(int64_t, int64_t) override { return false; }
    bool HoldsData() override { return false; }
    int32_t GetKind() const override { return kKindDummy; }
};

}  // namespace BitTorrent
}  // namespace Shared
