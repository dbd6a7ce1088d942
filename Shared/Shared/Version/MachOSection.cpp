/*
 * Resolves a segment and section name to a file position by walking Mach-O headers from the
 * outside in: slice, header, load commands, segment, section. FindMachOSection hands ELF files to
 * their own finder, else picks a slice and a header parser by its magic; that parser passes each
 * segment command to the 32- or 64-bit segment parser. The magic settles the byte order, which
 * travels down as swap. Positions inside a slice are relative to it until FindMachOSection adds
 * the slice's start.
 */
#include "Shared/Shared/Version/MachOSection.h"

#include <cstring>
#include <memory>
#include <vector>

#include "Shared/Shared/Version/ElfSection.h"
#include "Shared/Shared/Version/ExecutableFile.h"
#include "Shared/Shared/Version/VersionMessages.h"

namespace Version {

// The standard layouts, as sizes and field positions within the bytes read.
struct mach_header {
    static constexpr size_t kSize = 28;
};
struct mach_header_64 {
    static constexpr size_t kSize = 32;
};
struct segment_command {
    static constexpr size_t kSize = 56;
    // Counted from the command's start, its 8-byte head included: 8 + 16 for the name + six 4-byte
    // fields = 48.
    static constexpr size_t kSectionCountAt = 48;
};
struct segment_command_64 {
    static constexpr size_t kSize = 72;
    // Four of those six fields are 8 bytes wide here: 24 + 32 + 8 = 64.
    static constexpr size_t kSectionCountAt = 64;
};
struct section {
    static constexpr size_t kSize = 68;
    static constexpr size_t kSizeAt = 36;
    static constexpr size_t kOffsetAt = 40;
};
struct section_64 {
    static constexpr size_t kSize = 80;
    static constexpr size_t kSizeAt = 40;  // a 64-bit size of which the low 32 bits count
    static constexpr size_t kOffsetAt = 48;
};

namespace {

// The universal header is big-endian whatever its slices use, so this is compared with a
// BigEndianWord and needs no swapped twin.
constexpr uint32_t kFatMagic = 0xCAFEBABE;
// The slice magics are compared with a word read in host order: a swapped match means that every
// multi-byte field needs swapping too.
constexpr uint32_t kMagic32 = 0xFEEDFACE;
constexpr uint32_t kMagic32Swapped = 0xCEFAEDFE;
constexpr uint32_t kMagic64 = 0xFEEDFACF;
constexpr uint32_t kMagic64Swapped = 0xCFFAEDFE;
constexpr uint32_t kCpuTypeX86 = 7;
constexpr uint32_t kSegment32 = 0x1;
constexpr uint32_t kSegment64 = 0x19;
constexpr size_t kNameLength = 16;
constexpr size_t kCommandHeadSize = 8;

void Complain(const char* message) { Message("%s\n", message); }

uint32_t Swap32(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24); }

// Copies instead of casting, because the byte buffer gives no alignment guarantee.
uint32_t Word(const unsigned char* bytes, size_t at, bool swap) {
    uint32_t value;
    std::memcpy(&value, bytes + at, sizeof value);
    return swap ? Swap32(value) : value;
}

// Swapping 64 bits means swapping each half and exchanging them. Big-endian 0x1234 loads on a
// little-endian host as 0x3412000000000000; its upper half 0x34120000 swaps to 0x1234 and becomes
// the low word.
uint64_t LowWordOf64(const unsigned char* bytes, size_t at, bool swap) {
    uint64_t value;
    std::memcpy(&value, bytes + at, sizeof value);
    if (swap) value = (static_cast<uint64_t>(Swap32(static_cast<uint32_t>(value))) << 32) | Swap32(value >> 32);
    return value & 0xFFFFFFFFu;
}

uint32_t BigEndianWord(const unsigned char* bytes, size_t at) {
    return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) |
           uint32_t(bytes[at + 3]);
}

// The last argument is never read: its type picks the overload, so the segment template can ask
// for a size without knowing its width.
uint32_t SectionSize(const unsigned char* bytes, bool swap, const section&) {
    return Word(bytes, section::kSizeAt, swap);
}
uint32_t SectionSize(const unsigned char* bytes, bool swap, const section_64&) {
    return static_cast<uint32_t>(LowWordOf64(bytes, section_64::kSizeAt, swap));
}

// A name that fills all 16 bytes has no terminator, so the comparison must stop there.
bool SameName(const unsigned char* field, const char* wanted) {
    return std::strncmp(reinterpret_cast<const char*>(field), wanted, kNameLength) == 0;
}

// The slice to read: the 32-bit Intel one of a universal file when there is
// one, else its first; a thin file is its own slice at 0.
bool FindSliceOffset(std::FILE* file, int64_t* sliceOffset) {
    unsigned char magic[4];
    if (!ReadFileBytesAt(file, 0, magic, sizeof magic)) {
        Complain("Unable to read Mach magic value");
        return false;
    }
    *sliceOffset = 0;
    // An unknown magic also leaves here with offset 0; ParserForMagic turns it down later.
    if (BigEndianWord(magic, 0) != kFatMagic) return true;
    unsigned char header[8];
    if (!ReadFileBytesAt(file, 0, header, sizeof header)) {
        Complain("Unable to read universal binary header");
        return false;
    }
    const uint32_t count = BigEndianWord(header, 4);
    if (count == 0) {
        Complain("Universal binary has no architectures");
        return false;
    }
    // -1 means "not seen yet". Offsets are unsigned 32-bit words widened to 64 bits, so none can
    // be mistaken for it.
    int64_t first = -1, intel = -1;
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char entry[20];
        // Entries of 20 bytes follow the 8-byte header, so entry 2 starts at 8 + 2 * 20 = 48. A
        // count larger than the file can hold ends in a failed read.
        if (!ReadFileBytesAt(file, 8 + int64_t(i) * 20, entry, sizeof entry)) {
            Complain("Unable to read fat architecture headers");
            return false;
        }
        if (first < 0) first = BigEndianWord(entry, 8);
        // 64-bit Intel has a further high bit set (0x01000007), so the exact comparison passes it
        // over.
        if (BigEndianWord(entry, 0) == kCpuTypeX86) intel = BigEndianWord(entry, 8);
    }
    *sliceOffset = intel >= 0 ? intel : first;
    return true;
}

// Expects the magic unswapped, since its byte order is what sets swap. Null means that the magic
// is none of the four.
std::unique_ptr<HeaderParser> ParserForMagic(uint32_t magic, bool* swap) {
    *swap = magic == kMagic32Swapped || magic == kMagic64Swapped;
    if (magic == kMagic32 || magic == kMagic32Swapped) return std::make_unique<HeaderParserTemplate<mach_header>>();
    if (magic == kMagic64 || magic == kMagic64Swapped) return std::make_unique<HeaderParserTemplate<mach_header_64>>();
    return nullptr;
}

}  // namespace

template <class Segment, class Section>
bool SegmentParserTemplate<Segment, Section>::Parse(std::FILE* file, const char* segmentName, const char* sectionName,
                                                    int64_t* offset, uint32_t* size, bool* found,
                                                    const LoadCommandHead& head, bool swap) {
    *found = false;
    // The caller has just read the command's head, so the stream stands 8 bytes into the command.
    // Another read or seek in between would make start wrong.
    const int64_t start = ftello(file);
    unsigned char segment[Segment::kSize];
    // The body goes in behind 8 unset bytes, so that field positions still count from the
    // command's start. The size test also keeps the subtraction below from wrapping.
    if (head.size < Segment::kSize ||
        !ReadFileBytesAt(file, start, segment + kCommandHeadSize, Segment::kSize - kCommandHeadSize)) {
        Complain("Unable to read segment header");
        return false;
    }
    // Another segment is no error: true with found still false lets the walk go on.
    if (!SameName(segment + 8, segmentName)) return true;
    // For example, a 32-bit command of 192 bytes has room for (192 - 56) / 68 = 2 sections, so a
    // count of 3 is refused.
    const uint32_t sections = Word(segment, Segment::kSectionCountAt, swap);
    // The sections follow the segment command inside its own size.
    if (sections > (head.size - Segment::kSize) / Section::kSize) {
        Complain("Unable to read section header");
        return false;
    }
    for (uint32_t i = 0; i < sections; ++i) {
        unsigned char entry[Section::kSize];
        // start is already 8 bytes in, hence the subtraction: for a 32-bit command at 1000 it is
        // 1008, and the sections begin at 1008 + 48 = 1056.
        if (!ReadFileBytesAt(file, start + int64_t(Segment::kSize - kCommandHeadSize) + int64_t(i) * Section::kSize,
                             entry, sizeof entry)) {
            Complain("Unable to read section header");
            return false;
        }
        if (SameName(entry, sectionName) && SameName(entry + kNameLength, segmentName)) {
            *offset = Word(entry, Section::kOffsetAt, swap);
            *size = SectionSize(entry, swap, Section());
            *found = true;
            break;
        }
    }
    return true;
}

template <class Header>
bool HeaderParserTemplate<Header>::Parse(std::FILE* file, const char* segmentName, const char* sectionName,
                                         int64_t* offset, uint32_t* size, bool swap, int64_t sliceOffset) {
    unsigned char header[Header::kSize];
    if (!ReadFileBytesAt(file, sliceOffset, header, sizeof header)) {
        Complain("Unable to read Mach header");
        return false;
    }
    // Both header layouts keep the command count at byte 16; the 64-bit one is only longer at its
    // end.
    const uint32_t commands = Word(header, 16, swap);
    int64_t position = sliceOffset + int64_t(Header::kSize);
    SegmentParserTemplate<segment_command, section> parser32;
    SegmentParserTemplate<segment_command_64, section_64> parser64;
    for (uint32_t i = 0; i < commands; ++i) {
        unsigned char bytes[kCommandHeadSize];
        if (!ReadFileBytesAt(file, position, bytes, sizeof bytes)) {
            Complain("Unable to read command header");
            return false;
        }
        const LoadCommandHead head{Word(bytes, 0, swap), Word(bytes, 4, swap)};
        // A command shorter than its own head would never let the walk move on.
        if (head.size < kCommandHeadSize) {
            Complain("Unable to read command header");
            return false;
        }
        SegmentParser* parser = nullptr;
        // The top bit is a flag beside the command number, so it is masked off before comparing.
        if ((head.command & 0x7FFFFFFF) == kSegment32) parser = &parser32;
        if ((head.command & 0x7FFFFFFF) == kSegment64) parser = &parser64;
        bool found = false;
        if (parser && !parser->Parse(file, segmentName, sectionName, offset, size, &found, head, swap)) return false;
        if (found) return true;
        // Moves by the command's own size, wherever the segment parser left the stream.
        position += head.size;
    }
    Message("Couldn't find requested segment/section %s/%s\n", segmentName, sectionName);
    return false;
}

template class HeaderParserTemplate<mach_header>;
template class HeaderParserTemplate<mach_header_64>;
template class SegmentParserTemplate<segment_command, section>;
template class SegmentParserTemplate<segment_command_64, section_64>;

bool FindMachOSection(std::FILE* file, const char* segmentName, const char* sectionName, int64_t* offset,
                      uint32_t* size) {
    if (!file || !segmentName || !sectionName) return false;
    if (IsElfFile(file)) return FindElfSection(file, sectionName, offset, size);
    int64_t sliceOffset = 0;
    if (!FindSliceOffset(file, &sliceOffset)) return false;
    unsigned char magic[4];
    if (!ReadFileBytesAt(file, sliceOffset, magic, sizeof magic)) {
        Complain("Unable to read Mach magic");
        return false;
    }
    bool swap = false;
    std::unique_ptr<HeaderParser> parser = ParserForMagic(Word(magic, 0, false), &swap);
    // Results go to locals first, so a failed Mach-O search leaves the caller's values alone. A
    // slice at 4096 with a section at 3000 gives 7096.
    int64_t found = 0;
    uint32_t length = 0;
    if (!parser || !parser->Parse(file, segmentName, sectionName, &found, &length, swap, sliceOffset)) return false;
    *offset = sliceOffset + found;
    *size = length;
    return true;
}

bool ReadMachOSection(std::string& text, std::FILE* file, const char* segmentName, const char* sectionName) {
    int64_t offset = 0;
    uint32_t size = 0;
    if (!FindMachOSection(file, segmentName, sectionName, &offset, &size)) return false;
    // The size comes from the file: it must lie inside it before anything is allocated.
    if (!RangeInFile(static_cast<uint64_t>(offset), size, FileByteCount(file))) return false;
    if (size == 0) return true;
    std::vector<char> bytes(size);
    if (!ReadFileBytesAt(file, offset, bytes.data(), size)) return false;
    // Without a zero byte strnlen stops at size, so the whole section is appended.
    text.append(bytes.data(), strnlen(bytes.data(), size));
    return true;
}

}  // namespace Version
