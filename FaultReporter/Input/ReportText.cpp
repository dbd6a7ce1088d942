/*
 * Turns the report text into key and value pairs of a CReport. AddReportTextPairs limits the input
 * and calls ParseKeyValuePair until it finds no more; each call moves a shared cursor forward past
 * one pair line or one block. Keys and values are pointers into the caller's buffer with explicit
 * lengths, not terminated strings, so that buffer must outlive their use. Lines that fit neither
 * form are skipped, but a block that is never closed ends the reading.
 */
#include "FaultReporter/Input/ReportText.h"

#include <cstring>
#include <string>

#include "FaultReporter/Report/Report.h"

namespace FaultReporter {
namespace {

bool IsKeyChar(char c) {
    return c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
           (c >= 'a' && c <= 'z');
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

const char* LineEnd(const char* p, const char* end) {
    while (p < end && *p != '\r' && *p != '\n') ++p;
    return p;
}

// Takes CR, LF or CR LF as one line break, so all three styles of text work.
const char* NextLine(const char* lineEnd, const char* end) {
    if (lineEnd < end && *lineEnd == '\r') ++lineEnd;
    if (lineEnd < end && *lineEnd == '\n') ++lineEnd;
    return lineEnd;
}

const char* SkipBlanks(const char* p, const char* limit) {
    while (p < limit && IsBlank(*p)) ++p;
    return p;
}

// The closing line "<:key>" of a block that starts at line; on success the
// value's end (before the line end that precedes the closing line) and the
// closing line's end.
bool FindClosing(const char* line, const char* end, const char* key, std::size_t keyLength, const char* valueStart,
                 const char*& valueEnd, const char*& closingEnd) {
    while (line < end) {
        const char* lineEnd = LineEnd(line, end);
        const char* p = SkipBlanks(line, lineEnd);
        // The 3 covers "<", ":" and ">", so the length test keeps the comparisons inside the line.
        // Blanks may precede the marker, and text after it on the line is ignored.
        if (lineEnd - p >= static_cast<std::ptrdiff_t>(keyLength + 3) && p[0] == '<' && p[1] == ':' &&
            std::memcmp(p + 2, key, keyLength) == 0 && p[2 + keyLength] == '>') {
            // The line break before the closing line belongs to the marker, not to the value. For
            // an empty block nothing precedes it and the value gets length 0.
            const char* before = line;
            if (before > valueStart && before[-1] == '\n') --before;
            if (before > valueStart && before[-1] == '\r') --before;
            valueEnd = before < valueStart ? valueStart : before;
            closingEnd = lineEnd;
            return true;
        }
        line = NextLine(lineEnd, end);
    }
    return false;
}

}  // namespace

bool ParseKeyValuePair(const char*& cursor, const char* end, const char*& key, std::size_t& keyLength,
                       const char*& value, std::size_t& valueLength, bool& block) {
    while (cursor < end) {
        const char* lineEnd = LineEnd(cursor, end);
        const char* next = NextLine(lineEnd, end);
        const char* p = SkipBlanks(cursor, lineEnd);
        if (p == lineEnd || *p != '<') {
            cursor = next;
            continue;
        }
        const char* keyStart = ++p;
        while (p < lineEnd && IsKeyChar(*p)) ++p;
        // Reaching the end of the data is tested apart from reaching the line's end: here nothing
        // can follow, whereas an incomplete marker on an inner line is just skipped.
        if (p == end) return false;  // the data ends right after "<" or inside the key
        std::size_t length = static_cast<std::size_t>(p - keyStart);
        if (length == 0 || p == lineEnd || (*p != '>' && *p != ':')) {
            cursor = next;
            continue;
        }
        if (*p == '>') {
            const char* v = SkipBlanks(p + 1, lineEnd);
            key = keyStart;
            keyLength = length;
            value = v;
            valueLength = static_cast<std::size_t>(lineEnd - v);
            block = false;
            // Left on the line break, not after it; the next call sees an empty rest of line and
            // steps over it.
            cursor = lineEnd;
            return true;
        }
        if (++p == end) return false;  // the data ends right after ":"
        if (*p != '>') {
            cursor = next;
            continue;
        }
        // Only a line break directly after the opening marker is dropped; other text there is part
        // of the value. "<Log:>\nab\n<:Log>" gives the value "ab".
        const char* v = p + 1;
        if (v < end && *v == '\r') ++v;
        if (v < end && *v == '\n') ++v;
        const char* valueEnd = nullptr;
        const char* closingEnd = nullptr;
        // The search begins on the next line, so a closing marker on the opening line is not
        // recognised.
        if (!FindClosing(next, end, keyStart, length, v, valueEnd, closingEnd)) {
            cursor = end;  // an open block ends the reading
            return false;
        }
        key = keyStart;
        keyLength = length;
        value = v;
        valueLength = static_cast<std::size_t>(valueEnd - v);
        block = true;
        cursor = closingEnd;
        return true;
    }
    return false;
}

void AddReportTextPairs(const char* data, std::size_t size, CReport& report) {
    const bool sizeCut = size > kMaxReportTextBytes;
    const char* cursor = data;
    const char* end = data + (sizeCut ? kMaxReportTextBytes : size);
    const char *key, *value;
    std::size_t keyLength, valueLength;
    bool block;
    std::size_t pairs = 0;
    bool pairsCut = false;
    while (ParseKeyValuePair(cursor, end, key, keyLength, value, valueLength, block)) {
        // Tested only once a further pair was found, so exactly kMaxReportPairs pairs are not
        // reported as cut; the next one is.
        if (pairs == kMaxReportPairs) {
            pairsCut = true;
            break;
        }
        ++pairs;
        while (valueLength && (value[valueLength - 1] == '\r' || value[valueLength - 1] == '\n')) --valueLength;
        // Blanks are kept; only line break characters are trimmed, and the length test ends the
        // loop when a value holds nothing else.
        while (valueLength && (*value == '\r' || *value == '\n')) {
            ++value;
            --valueLength;
        }
        report.AddKeyValuePair(key, keyLength, value, valueLength);
    }
    if (!sizeCut && !pairsCut) return;
    // The note comes on top of the pair limit, and names both bounds when both were hit.
    std::string note = "the report text was cut:";
    if (sizeCut) note += " only its first " + std::to_string(kMaxReportTextBytes) + " bytes were read";
    if (sizeCut && pairsCut) note += " and";
    if (pairsCut) note += " only its first " + std::to_string(kMaxReportPairs) + " pairs were kept";
    report.AddKeyValuePair(kReportCutKey, note.c_str());
}

}  // namespace FaultReporter
