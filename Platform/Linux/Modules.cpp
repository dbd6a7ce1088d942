/*
 * Describes the modules loaded in this process: path, address range, load address and build id.
 * ListModules and FindModule both run dl_iterate_phdr with Visit as the callback and share a
 * ListState, whose `wanted` field decides between filling an array and looking for the one module
 * that holds an address. Describe fills an entry from the program headers that the loader
 * supplies.
 */
#include "Tarnwell/Sys/Platform/Modules.h"

#include <cstring>

#include <elf.h>
#include <link.h>
#include <unistd.h>

namespace Tarnwell {
namespace Platform {
namespace {

struct ListState {
    ModuleInfo* modules;
    int room;
    int count;
    std::uint64_t wanted;  // FindModule: the address looked for, else 0
};

void CopyPath(ModuleInfo* module, const char* name) {
    if (name && *name) {
        std::strncpy(module->path, name, sizeof module->path - 1);
        // strncpy writes no terminator when the name fills the space, so it is set here.
        module->path[sizeof module->path - 1] = '\0';
        return;
    }
    // The program itself has no name in the loader's list.
    ssize_t n = readlink("/proc/self/exe", module->path, sizeof module->path - 1);
    // readlink does not terminate its result and answers -1 on failure, which becomes an empty
    // path.
    module->path[n > 0 ? n : 0] = '\0';
}

// Walks the notes of the PT_NOTE segments until the GNU build id turns up. If there is none, the
// field keeps the zeros Describe put there.
void ReadBuildId(const dl_phdr_info* info, ModuleInfo* module) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) continue;
        const char* at = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
        const char* end = at + ph.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            const ElfW(Nhdr)* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            const char* name = at + sizeof(ElfW(Nhdr));
            // Name and descriptor are padded to four bytes: a length of 5 takes up 8, one of 20
            // stays 20.
            const char* desc = name + ((note->n_namesz + 3) & ~3U);
            const char* next = desc + ((note->n_descsz + 3) & ~3U);
            if (next > end) break;
            // The name length of 4 counts the terminating null of "GNU".
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                // Up to 16 bytes are kept, so a 20-byte id loses its last four; a shorter one is
                // followed by zeros.
                std::size_t n = note->n_descsz < 16 ? note->n_descsz : 16;
                std::memcpy(module->buildId, desc, n);
                return;
            }
            at = next;
        }
    }
}

void Describe(const dl_phdr_info* info, ModuleInfo* module) {
    std::memset(module, 0, sizeof *module);
    module->bias = info->dlpi_addr;
    bool first = true;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        std::uint64_t low = info->dlpi_addr + ph.p_vaddr;
        std::uint64_t high = low + ph.p_memsz;
        // `first` is needed because lowAddress starts at zero, and no address would be lower than
        // that.
        if (first || low < module->lowAddress) module->lowAddress = low;
        if (first || high > module->highAddress) module->highAddress = high;
        // The segment at file offset 0 holds the ELF header, so its address is where the file's
        // image begins.
        if (ph.p_offset == 0) module->loadAddress = low;
        if (ph.p_flags & PF_X) module->textSize += ph.p_memsz;
        first = false;
    }
    if (module->loadAddress == 0) module->loadAddress = module->lowAddress;
    CopyPath(module, info->dlpi_name);
    ReadBuildId(info, module);
}

// Tests the segments one by one, so an address in a gap between two of them belongs to no module.
bool Holds(const dl_phdr_info* info, std::uint64_t address) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        std::uint64_t low = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && address >= low && address < low + ph.p_memsz) return true;
    }
    return false;
}

// A non-zero return ends dl_iterate_phdr's walk: here once the module is found or the array is
// full.
int Visit(dl_phdr_info* info, size_t, void* data) {
    ListState* state = static_cast<ListState*>(data);
    if (state->wanted != 0) {
        if (!Holds(info, state->wanted)) return 0;
        Describe(info, state->modules);
        state->count = 1;
        return 1;
    }
    if (state->count >= state->room) return 1;
    Describe(info, &state->modules[state->count++]);
    return 0;
}

}  // namespace

// A result equal to `room` may mean that further modules did not fit.
int ListModules(ModuleInfo* modules, int room) {
    ListState state = {modules, room, 0, 0};
    if (room > 0) dl_iterate_phdr(&Visit, &state);
    return state.count;
}

bool FindModule(std::uint64_t address, ModuleInfo* module) {
    // Zero in `wanted` selects listing, so address 0 cannot be looked up and is refused first.
    if (address == 0) return false;
    ListState state = {module, 1, 0, address};
    dl_iterate_phdr(&Visit, &state);
    return state.count == 1;
}

}  // namespace Platform
}  // namespace Tarnwell
