#include "Agent/Installer/Pipeline/JobData.h"

#include "Source/Packages/Kivra/Archive/KFileQueries.h"
#include "Source/Packages/Kivra/IO/Stream.h"

namespace Agent {
namespace Installer {

HKFile CopyFileHandle(HKFile file) {
    if (file == nullptr) return nullptr;
    HKFile copy = new KFileHolder;
    HKFileHolder::Copy(copy, file);
    return copy;
}

template <unsigned long kAlignment>
void ManagedBuffer<kAlignment>::AttachFile(HKFile file) {
    HKFile old = m_attached;
    m_attached = CopyFileHandle(file);
    if (old != nullptr) System_Kivra::Stream::Close(old);
}

template class ManagedBuffer<0ul>;

HKFileJobData::~HKFileJobData() { Close(); }

void HKFileJobData::Adopt(HKFile file) {
    HKFile old = m_file;
    m_file = file;
    if (old != nullptr) System_Kivra::Stream::Close(old);
}

}  // namespace Installer
}  // namespace Agent
