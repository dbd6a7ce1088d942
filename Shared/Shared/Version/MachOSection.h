// Finds a named section in an executable and reads its bytes: Mach-O files,
// thin or universal, 32- or 64-bit, in either byte order. Our own programs
// are ELF, so an ELF file is looked up by the section name alone (it has no
// segments) behind the same calls. Every count and offset comes from the
// file and is checked against it; a damaged file is "not found".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace Version {

// The section's absolute file offset and its size.
bool FindMachOSection(std::FILE* file, const char* segmentName, const char* sectionName, int64_t* offset,
                      uint32_t* size);
// Appends the section's bytes up to its first zero byte; true when found,
// also when that text is empty. The output is unchanged on failure.
bool ReadMachOSection(std::string& text, std::FILE* file, const char* segmentName, const char* sectionName);

// Walks the load commands of one slice.
class HeaderParser {
public:
    virtual ~HeaderParser() = default;
    virtual bool Parse(std::FILE* file, const char* segmentName, const char* sectionName, int64_t* offset,
                       uint32_t* size, bool swap, int64_t sliceOffset) = 0;
};

template <class Header>
class HeaderParserTemplate : public HeaderParser {
public:
    bool Parse(std::FILE* file, const char* segmentName, const char* sectionName, int64_t* offset, uint32_t* size,
               bool swap, int64_t sliceOffset) override;
};

// The command's head as read: command number and size, already swapped.
struct LoadCommandHead {
    uint32_t command;
    uint32_t size;
};

// Looks for the section in one segment command.
class SegmentParser {
public:
    virtual ~SegmentParser() = default;
    // False only on a read failure; found tells whether the section was here.
    virtual bool Parse(std::FILE* file, const char* segmentName, const char* sectionName, int64_t* offset,
                       uint32_t* size, bool* found, const LoadCommandHead& head, bool swap) = 0;
};

template <class Segment, class Section>
class SegmentParserTemplate : public SegmentParser {
public:
    bool Parse(std::FILE* file, const char* segmentName, const char* sectionName, int64_t* offset, uint32_t* size,
               bool* found, const LoadCommandHead& head, bool swap) override;
};

}  // namespace Version
