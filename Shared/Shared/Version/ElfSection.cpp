/*
 * Finds a named section of an ELF file and gives its place and size. FindElfSection checks the
 * identification bytes, from which it chooses the field layout and byte order, then reads the file
 * header, the section-name table and the section headers one by one. ElfFile carries the layout
 * and the header's values between these steps, so ReadHeader has to succeed before ReadEntry is
 * used. Offsets and sizes from the file are tested against the file's length before they are
 * relied on.
 */
#include "Shared/Shared/Version/ElfSection.h"

#include <cstring>
#include <string>
#include <vector>

#include "Shared/Shared/Version/ExecutableFile.h"
#include "Shared/Shared/Version/VersionMessages.h"

namespace Version {

namespace {

constexpr unsigned char kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
// A section of this type takes up no bytes in the file, so it has no content to read.
constexpr uint32_t kNoBits = 8;
// The section-name table of a real program is a few hundred bytes.
constexpr uint64_t kNameTableLimit = 1 << 20;

// Field positions of the two classes.
struct Layout {
    size_t tableOffsetAt, entrySizeAt, countAt, namesIndexAt;  // in the file header
    size_t entrySize, typeAt, offsetAt, sizeAt;                // in a section header
    bool wide;                                                 // 64-bit offsets and sizes
};
constexpr Layout kLayout32 = {32, 46, 48, 50, 40, 4, 16, 20, false};
constexpr Layout kLayout64 = {40, 58, 60, 62, 64, 4, 24, 32, true};

class FieldReader {
public:
    explicit FieldReader(bool bigEndian) : m_big(bigEndian) {}
    uint64_t Read(const unsigned char* bytes, size_t at, size_t width) const {
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i) {
            // The most significant byte is taken first: bytes 34 12 (hex) give 0x1234 in
            // little-endian order and 0x3412 in big-endian.
            const size_t index = m_big ? at + i : at + width - 1 - i;
            value = (value << 8) | bytes[index];
        }
        return value;
    }

private:
    bool m_big;
};

struct SectionEntry {
    uint32_t name, type;
    uint64_t offset, size;
};

struct ElfFile {
    std::FILE* file;
    int64_t fileSize;
    const Layout* layout;
    FieldReader fields;
    uint64_t tableOffset = 0, entrySize = 0, count = 0, namesIndex = 0;

    bool ReadEntry(uint64_t index, SectionEntry* entry) const {
        unsigned char bytes[64];
        // Entries lie entrySize bytes apart as the file says, but just the 40 or 64 bytes this
        // layout knows are read, which the buffer holds.
        if (!ReadFileBytesAt(file, int64_t(tableOffset + index * entrySize), bytes, layout->entrySize)) return false;
        const size_t wide = layout->wide ? 8 : 4;
        entry->name = uint32_t(fields.Read(bytes, 0, 4));
        entry->type = uint32_t(fields.Read(bytes, layout->typeAt, 4));
        entry->offset = fields.Read(bytes, layout->offsetAt, wide);
        entry->size = fields.Read(bytes, layout->sizeAt, wide);
        return true;
    }
};

bool ReadHeader(ElfFile* elf) {
    unsigned char header[64];
    const size_t headerSize = elf->layout->wide ? 64 : 52;
    if (!ReadFileBytesAt(elf->file, 0, header, headerSize)) return false;
    const Layout& layout = *elf->layout;
    elf->tableOffset = elf->fields.Read(header, layout.tableOffsetAt, layout.wide ? 8 : 4);
    elf->entrySize = elf->fields.Read(header, layout.entrySizeAt, 2);
    elf->count = elf->fields.Read(header, layout.countAt, 2);
    elf->namesIndex = elf->fields.Read(header, layout.namesIndexAt, 2);
    // Extended numbering (count 0, index 0xFFFF) is not used by executables we read.
    return elf->entrySize >= layout.entrySize && elf->count > 0 && elf->namesIndex < elf->count &&
           RangeInFile(elf->tableOffset, elf->count * elf->entrySize, elf->fileSize);
}

bool ReadNameTable(const ElfFile& elf, std::vector<char>* names) {
    SectionEntry table;
    // The size is limited before the resize below, so a damaged header can't ask for gigabytes of
    // memory.
    if (!elf.ReadEntry(elf.namesIndex, &table) || table.type == kNoBits || table.size == 0 ||
        table.size > kNameTableLimit || !RangeInFile(table.offset, table.size, elf.fileSize))
        return false;
    names->resize(table.size);
    return ReadFileBytesAt(elf.file, int64_t(table.offset), names->data(), table.size);
}

bool NameIs(const std::vector<char>& names, uint32_t at, const char* wanted) {
    if (at >= names.size()) return false;
    const size_t room = names.size() - at;
    const size_t length = strnlen(names.data() + at, room);
    // length equals room when no zero byte ends the name inside the table; strcmp would then run
    // past the buffer.
    return length < room && std::strcmp(names.data() + at, wanted) == 0;
}

}  // namespace

bool IsElfFile(std::FILE* file) {
    unsigned char magic[4];
    return file && ReadFileBytesAt(file, 0, magic, sizeof magic) && std::memcmp(magic, kElfMagic, 4) == 0;
}

bool FindElfSection(std::FILE* file, const char* sectionName, int64_t* offset, uint32_t* size) {
    unsigned char ident[6];
    if (!sectionName || !ReadFileBytesAt(file, 0, ident, sizeof ident) || std::memcmp(ident, kElfMagic, 4) != 0)
        return false;
    // Byte 4 is the class, 1 for 32-bit and 2 for 64-bit; byte 5 is the byte order, 1 for
    // little-endian and 2 for big-endian.
    if ((ident[4] != 1 && ident[4] != 2) || (ident[5] != 1 && ident[5] != 2)) return false;
    ElfFile elf{file, FileByteCount(file), ident[4] == 2 ? &kLayout64 : &kLayout32, FieldReader(ident[5] == 2)};
    std::vector<char> names;
    if (!ReadHeader(&elf) || !ReadNameTable(elf, &names)) return false;
    for (uint64_t i = 0; i < elf.count; ++i) {
        SectionEntry entry;
        if (!elf.ReadEntry(i, &entry)) return false;
        if (!NameIs(names, entry.name, sectionName)) continue;
        // The first section with the name decides: when it has no usable range or its size doesn't
        // fit 32 bits, later ones are not tried.
        if (entry.type == kNoBits || entry.size > UINT32_MAX || !RangeInFile(entry.offset, entry.size, elf.fileSize))
            return false;
        *offset = int64_t(entry.offset);
        *size = uint32_t(entry.size);
        return true;
    }
    // Reached only when every section header was read and none had the name; the failures above
    // return without this message.
    Message("Couldn't find requested section %s\n", sectionName);
    return false;
}

}  // namespace Version
