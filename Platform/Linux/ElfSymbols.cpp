/*
 * Maps an ELF file read-only and hands the address, size and name of its defined functions to a
 * caller's sink. ForEachElfSymbol checks the header and the section table's bounds first, then
 * passes symbol tables of one kind at a time to ReportTable, which checks its own sections before
 * reading them. Offsets from the file are tested with Within before they become pointers, since a
 * damaged file could otherwise lead reads outside the mapping.
 */
#include "Tarnwell/Sys/Platform/ElfSymbols.h"

#include <cstring>

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarnwell {
namespace Platform {
namespace {

// Null stands for failure, and then *size is left as it was. The caller has to munmap a returned
// mapping with the size given here.
const void* MapFile(const char* path, std::size_t* size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    const void* mapped = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 4095) {
        void* at = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (at != MAP_FAILED) {
            mapped = at;
            *size = static_cast<std::size_t>(st.st_size);
        }
    }
    // A mapping outlives its descriptor, so the close is right on success and failure alike.
    close(fd);
    return mapped;
}

// Testing the offset first keeps size - offset from wrapping, and no sum is formed that could
// overflow. With size 100, offset 90 and length 20, 20 is compared with 10 and refused.
bool Within(std::size_t size, std::uint64_t offset, std::uint64_t length) {
    return offset <= size && length <= size - offset;
}

// Walks one symbol table section; answers how many functions it reported.
int ReportTable(const unsigned char* base, std::size_t size, const Elf64_Shdr* sections, int sectionCount,
                const Elf64_Shdr& table, std::uint64_t bias, ElfSymbolSink sink, void* user) {
    // sh_link names the string table's section, so it must be a valid index before it is used. The
    // entry size must match because the table is read as an array of Elf64_Sym.
    if (table.sh_link >= static_cast<unsigned>(sectionCount) || table.sh_entsize != sizeof(Elf64_Sym)) return 0;
    const Elf64_Shdr& strings = sections[table.sh_link];
    if (!Within(size, table.sh_offset, table.sh_size) || !Within(size, strings.sh_offset, strings.sh_size)) return 0;
    const Elf64_Sym* symbols = reinterpret_cast<const Elf64_Sym*>(base + table.sh_offset);
    const char* names = reinterpret_cast<const char*>(base + strings.sh_offset);
    std::size_t count = table.sh_size / sizeof(Elf64_Sym);
    int reported = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Elf64_Sym& s = symbols[i];
        int type = ELF64_ST_TYPE(s.st_info);
        if ((type != STT_FUNC && type != STT_GNU_IFUNC) || s.st_shndx == SHN_UNDEF || s.st_value == 0) continue;
        if (s.st_name >= strings.sh_size) continue;
        const char* name = names + s.st_name;
        // The name must end inside the string table, or the sink would read on past it.
        if (!std::memchr(name, '\0', strings.sh_size - s.st_name) || *name == '\0') continue;
        // The bias moves the file's address to where the module was loaded: value 0x1130 with bias
        // 0x500000 is reported as 0x501130.
        sink(user, s.st_value + bias, s.st_size, name);
        ++reported;
    }
    return reported;
}

}  // namespace

// True means the file was a readable x86-64 ELF file, even if no function was reported.
bool ForEachElfSymbol(const char* path, std::uint64_t bias, ElfSymbolSink sink, void* user) {
    std::size_t size = 0;
    const unsigned char* base = static_cast<const unsigned char*>(MapFile(path, &size));
    if (!base) return false;
    const Elf64_Ehdr* header = reinterpret_cast<const Elf64_Ehdr*>(base);
    bool usable = size >= sizeof(Elf64_Ehdr) && std::memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 &&
                  header->e_ident[EI_CLASS] == ELFCLASS64 && header->e_machine == EM_X86_64 &&
                  header->e_shentsize == sizeof(Elf64_Shdr) &&
                  Within(size, header->e_shoff, std::uint64_t(header->e_shnum) * sizeof(Elf64_Shdr));
    if (!usable) {
        munmap(const_cast<unsigned char*>(base), size);
        return false;
    }
    const Elf64_Shdr* sections = reinterpret_cast<const Elf64_Shdr*>(base + header->e_shoff);
    int reported = 0;
    // The dynamic table is a fallback for files without a usable full one. Reading both would
    // report exported functions twice.
    for (int pass = 0; pass < 2 && reported == 0; ++pass) {
        unsigned wanted = pass == 0 ? SHT_SYMTAB : SHT_DYNSYM;
        for (int i = 0; i < header->e_shnum; ++i)
            if (sections[i].sh_type == wanted)
                reported += ReportTable(base, size, sections, header->e_shnum, sections[i], bias, sink, user);
    }
    // The names handed out point into the mapping, so it stays for the process.
    if (reported == 0) munmap(const_cast<unsigned char*>(base), size);
    return true;
}

}  // namespace Platform
}  // namespace Tarnwell
