// Fuzz target: any bytes as a prefs file of the stored values, read from
// memory. Every string and data value read must come back the same through
// the writer's escaping, and data values are tried as file alias records.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "Shared/Shared/KRegCompat/AliasRecord.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"

namespace {

std::string Escaped(const std::string& bytes) {
    char* text = nullptr;
    size_t size = 0;
    FILE* file = ::open_memstream(&text, &size);
    if (!file) std::abort();
    KRegCompat::WriteEscaped(file, bytes.data(), bytes.size());
    std::fclose(file);
    std::string out(text, size);
    std::free(text);
    return out;
}

std::string Unescaped(std::string line) {
    line.push_back('\n');
    FILE* file = ::fmemopen(&line[0], line.size(), "r");
    if (!file) std::abort();
    std::string bytes;
    (void)KRegCompat::ReadEscaped(file, &bytes);
    std::fclose(file);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;  // no stream over nothing; a missing file reads as empty
    std::string text(reinterpret_cast<const char*>(data), size);
    FILE* file = ::fmemopen(&text[0], text.size(), "r");
    if (!file) std::abort();
    const std::map<std::string, KRegCompat::PrefsEntry> entries = KRegCompat::ReadPrefs(file);
    std::fclose(file);
    for (const auto& entry : entries) {
        const KRegCompat::PrefsEntry& value = entry.second;
        if (value.type != '$' && value.type != '@') continue;
        if (Unescaped(Escaped(value.bytes)) != value.bytes) std::abort();
        std::string path;
        if (value.type == '@') (void)KRegCompat::ResolveAliasRecord(value.bytes.data(), value.bytes.size(), &path);
    }
    return 0;
}
