#include "Tarnwell/Sys/Platform/SafeMemory.h"

#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace Tarnwell {
namespace Platform {

bool SafeRead(std::uint64_t address, void* out, std::size_t size) {
    if (size == 0) return true;
    if (address == 0) return false;
    struct iovec local = {out, size};
    struct iovec remote = {reinterpret_cast<void*>(address), size};
    // The raw call: process_vm_readv on ourselves reports EFAULT for pages
    // that are not mapped or not readable, where a plain load would fault.
    long got = syscall(SYS_process_vm_readv, static_cast<long>(syscall(SYS_getpid)), &local, 1UL, &remote, 1UL, 0UL);
    return got == static_cast<long>(size);
}

}  // namespace Platform
}  // namespace Tarnwell
