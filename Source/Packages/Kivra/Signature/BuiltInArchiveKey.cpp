/*
 * Supplies the public key for archive checks that come without one, either compiled in or read
 * from the key file the settings name. Text from both sources passes the same hexadecimal parser,
 * which stores the modulus lowest byte first. The first call of Get settles the choice for the
 * whole process: a refused key file leaves no key at all, not the compiled-in one.
 */
#include "Source/Packages/Kivra/Signature/BuiltInArchiveKey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "Source/Packages/Kivra/Archive/LibrarySettings.h"

namespace Tarnwell::Kivra {

namespace {

// The publisher's modulus, most significant digit first.
constexpr const char* kDefaultModulus =
    "AAD06BDA914104BD863690923F1C3715166987E40AA3FE46BE1E29044DE5A3A7"
    "FD0EEEE9B8321E99A95EF97F44995453C45394E0610891B2EE4CA78E18072070"
    "12A6718988F528A8757CB830FD64EB880D054A831EED159A351AB85C1A310C5F"
    "627DDB484532C63991723BA3C0376B1134A401AEBF199485FF3DBD8C578CE88D"
    "2E2F9E9228086B27DB382797CB01D2EEB59C760ECE75B7539C4D3F6ABAA685C5"
    "F4C6A894F374373B4FDB9B96FFB84F0C5DFBEFFADE3B3D32B97F036281CA7802"
    "A3F50B5ABF559EBC38E3DC672CF305F5D536043BB7C8BA38F9FC9FD2E9E2EFF9"
    "BC1623C6802660070F90C5A8CAFDF26DF46C6303E855D4109C4A2FB163B01BDD";

// A key file holds one line of text; anything much longer is not one.
constexpr size_t kMaxKeyFileSize = 4096;

struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
};

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Trimmed(const std::string& text) {
    size_t from = 0, to = text.size();
    while (from < to && std::isspace(static_cast<unsigned char>(text[from]))) ++from;
    while (to > from && std::isspace(static_cast<unsigned char>(text[to - 1]))) --to;
    return text.substr(from, to - from);
}

bool ReadKeyFile(const std::string& path, std::string* text, std::string* why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *why = "cannot open the key file";
        return false;
    }
    // Set up only after the open succeeded, so each return below closes the descriptor and -1 is
    // never closed.
    const FileCloser closer{fd};
    struct stat info;
    // The checks use the open descriptor, not the path, so they hold for the very file that is
    // read even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *why = "the key file is not a regular file";
        return false;
    }
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        *why = "the key file is writable by group or others";
        return false;
    }
    // One byte more than the limit: a total of 4097 proves the file too long without reading the
    // rest.
    char buffer[kMaxKeyFileSize + 1];
    size_t got = 0;
    for (ssize_t n; got < sizeof buffer && (n = ::read(fd, buffer + got, sizeof buffer - got)) != 0;) {
        if (n < 0) {
            *why = "cannot read the key file";
            return false;
        }
        got += size_t(n);
    }
    if (got > kMaxKeyFileSize) {
        *why = "the key file is too long";
        return false;
    }
    text->assign(buffer, got);
    return true;
}

}  // namespace

BuiltInArchiveKey::BuiltInArchiveKey() { SetFromHex(kDefaultModulus); }

bool BuiltInArchiveKey::SetFromHex(const std::string& text) {
    if (text.size() != 2 * kModulusLength) return false;
    uint8_t modulus[kModulusLength];
    for (size_t i = 0; i < kModulusLength; ++i) {
        const int high = HexValue(text[2 * i]), low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // The text starts with the highest digits, the array with the lowest byte: the first pair,
        // "AA" in the compiled-in key, lands at index 255 and the last pair at index 0.
        modulus[kModulusLength - 1 - i] = uint8_t(high << 4 | low);
    }
    if (modulus[kModulusLength - 1] == 0) return false;
    // Copied only once the whole text has passed, so a refused text leaves the former modulus in
    // place.
    std::copy(modulus, modulus + kModulusLength, m_modulus);
    return true;
}

bool BuiltInArchiveKey::Load(const std::string& path, BuiltInArchiveKey* key, std::string* why) {
    std::string text;
    if (!ReadKeyFile(path, &text, why)) return false;
    // Trimmed before the length test, where a line end would turn 512 digits into 513 characters.
    text = Trimmed(text);
    if (text.rfind("Modulus=", 0) == 0) text.erase(0, 8);
    if (!key->SetFromHex(text)) {
        *why = "the key file does not hold a 2048-bit modulus in hexadecimal";
        return false;
    }
    return true;
}

const BuiltInArchiveKey* BuiltInArchiveKey::Get() {
    static std::once_flag once;
    static BuiltInArchiveKey key;
    static bool usable = true;
    // Threads that call meanwhile wait here, so none sees the key or the flag half set.
    std::call_once(once, [] {
        const std::string& path = System_Kivra::GetLibrarySettings().archiveKeyFile;
        std::string why;
        if (!path.empty()) usable = Load(path, &key, &why);
    });
    return usable ? &key : nullptr;
}

}  // namespace Tarnwell::Kivra
