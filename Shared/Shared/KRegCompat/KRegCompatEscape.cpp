// The escaped form of string and data values in the prefs files: printable
// bytes stand for themselves ('%' doubled); other bytes go into runs of
// hexadecimal pairs between two '%'.
#include "Shared/Shared/KRegCompat/KRegCompat.h"

#include "Tarnwell/Sys/String/Utf.h"

namespace KRegCompat {

namespace {

bool IsPlain(unsigned char c) { return c >= 0x20 && c <= 0x7F && c != '%'; }
bool IsPrintable(unsigned char c) { return c >= 0x20 && c <= 0x7F; }

void PutHex(std::FILE* file, unsigned char c) {
    std::fputc(Tarnwell::String::HexDigitChar(c >> 4), file);
    std::fputc(Tarnwell::String::HexDigitChar(c), file);
}

int HexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

void WriteEscaped(std::FILE* file, const void* bytes, std::size_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    bool inRun = false;
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char c = p[i];
        if (!inRun) {
            if (IsPrintable(c)) {
                if (c == '%') std::fputc('%', file);
                std::fputc(c, file);
            } else {
                std::fputc('%', file);
                PutHex(file, c);
                inRun = true;
            }
            continue;
        }
        // A run ends before a plain byte that is the last one or is followed
        // by another plain byte; a lone plain byte stays inside the run.
        if (IsPlain(c) && (i + 1 == length || IsPlain(p[i + 1]))) {
            std::fputc('%', file);
            std::fputc(c, file);
            inRun = false;
        } else {
            PutHex(file, c);
        }
    }
    if (inRun) std::fputc('%', file);
}

bool ReadEscaped(std::FILE* file, std::string* bytes) {
    bytes->clear();
    bool inRun = false;
    bool justOpened = false;
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
        if (!inRun) {
            if (c == '%') inRun = justOpened = true;
            else bytes->push_back(static_cast<char>(c));
            continue;
        }
        if (c == '%') {
            if (justOpened) bytes->push_back('%');  // "%%" is one '%'
            inRun = justOpened = false;
            continue;
        }
        justOpened = false;
        int low = std::fgetc(file);
        if (HexValue(c) < 0 || HexValue(low) < 0) {
            if (low == '\n' || low == EOF) break;
            continue;  // a damaged pair is dropped
        }
        bytes->push_back(static_cast<char>(HexValue(c) * 16 + HexValue(low)));
    }
    return c != EOF || !bytes->empty() || inRun;
}

}  // namespace KRegCompat
