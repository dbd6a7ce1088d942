/*
 * Splits, converts and formats the installer's texts and paths. Localised formatting runs in two
 * stages: ExpandChecked swaps each braced name for its table value, and the result is then filled
 * either from C arguments or from texts converted one directive at a time. Conversions is the gate
 * for both stages, because it reduces a format to the list of argument types it would read, and
 * formats count as interchangeable only when those lists are equal.
 */
#include "Agent/Installer/Tables/InstallerStrings.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/String/String.h"

namespace Agent {
namespace Installer {

// Skips `index` separators, then copies up to the next one: index 1 of "a;b;c" is "b". Too few
// fields give "", and an index of 0 or less gives the first field.
std::string InstallerGetField(const char* text, char separator, int index) {
    if (text == nullptr) return std::string();
    const char* p = text;
    while (index > 0) {
        if (*p == '\0') return std::string();
        if (*p == separator) --index;
        ++p;
    }
    const char* end = p;
    while (*end != '\0' && *end != separator) ++end;
    return std::string(p, end);
}

// Empty pieces are dropped, so "a;;b" gives two. `out` is appended to, not cleared, and the
// returned count includes what it already held.
int InstallerSplitString(const std::string& text, char separator, std::vector<std::string>& out) {
    std::string piece;
    for (char c : text) {
        if (c == separator) {
            if (!piece.empty()) out.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) out.push_back(piece);
    return static_cast<int>(out.size());
}

std::string InstallerEnsureTrailingChar(std::string text, char c) {
    if (text.empty() || text.back() != c) text += c;
    return text;
}

// Changes the caller's path as well as returning it. One backslash anywhere in the path selects
// '\\' as the separator; otherwise it is '/'.
std::string InstallerEnsureTrailingSeparator(std::string& path) {
    path = InstallerEnsureTrailingChar(path, path.find('\\') != std::string::npos ? '\\' : '/');
    return path;
}

// A path made only of separators, such as "/", becomes empty.
std::string InstallerStripTrailingSeparators(std::string path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path;
}

std::string InstallerReplaceAll(const std::string& text, const std::string& pattern, const std::string& replacement) {
    // An empty pattern would match at every position without moving `i`, and the loop would never
    // end.
    if (pattern.empty()) return text;
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, pattern.size(), pattern) == 0) {
            // The replacement goes straight to the output and is not searched again, so it may
            // contain the pattern.
            out += replacement;
            i += pattern.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string InstallerToSlashes(std::string path) {
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

std::string InstallerToBackslashes(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

std::string InstallerToUpper(std::string text) {
    // toupper is undefined for negative values, which a plain char above 127 can be; hence the
    // cast.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string InstallerEscapeXML(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string InstallerGetDiskName(const std::string& path) {
    std::string slashed = InstallerToSlashes(path);
    std::int64_t n = Tarnwell::File::GetRootLength(slashed.c_str());
    if (n <= 0) return "<unknown>";
    return slashed.substr(0, static_cast<std::size_t>(n));
}

// "C:/a/b.txt" gives "C:\a\", and a path without a separator gives "".
std::string InstallerGetParentPath(const std::string& path) {
    std::string back = InstallerToBackslashes(path);
    std::size_t last = back.rfind('\\');
    return last == std::string::npos ? std::string() : back.substr(0, last + 1);
}

static std::string VMake(const char* format, va_list args) {
    char buffer[kFormatBufferSize];
    Tarnwell::String::VFormat(buffer, sizeof buffer, format, args);
    return buffer;
}

std::string MakeFormattedString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = VMake(format, args);
    va_end(args);
    return out;
}

namespace Format {

namespace {

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Reads one directive after its '%'; false for anything outside the safe set.
bool ReadDirective(const char*& p, std::string& conversion) {
    while (IsFlag(*p)) ++p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p == '.') {
        ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    }
    // Flags, width and precision were passed over and are not recorded, so "%5.1f" and "%f" both
    // count as "f": they change the look, not the argument read.
    std::string length;
    if (std::strncmp(p, "I64", 3) == 0) {
        // "%I64d" and "%lld" both become "lld" and so compare equal.
        length = "ll";
        p += 3;
    } else if (p[0] == 'l' && p[1] == 'l') {
        length = "ll";
        p += 2;
    } else if (p[0] == 'l') {
        length = "l";
        p += 1;
    }
    char c = *p;
    // A lone '%' at the end is refused before `p` can step past the terminator.
    if (c == '\0') return false;
    ++p;
    if (std::strchr("diuxXoc", c) != nullptr) {
        // 'i' is stored as 'd' because both read the same argument, so a value may use either.
        conversion = length + (c == 'i' ? 'd' : c);
        return true;
    }
    if (std::strchr("feEgG", c) != nullptr || c == 's') {
        // Refuses forms such as "%ls", which would read a wide string where the caller passed a
        // plain one.
        if (!length.empty()) return false;
        conversion = std::string(1, c == 'E' ? 'e' : c == 'G' ? 'g' : c);
        return true;
    }
    return false;  // 'n', '*', '$', 'p', other lengths
}

}  // namespace

bool Conversions(const char* format, std::vector<std::string>& out) {
    out.clear();
    if (format == nullptr) return true;
    for (const char* p = format; *p != '\0';) {
        if (*p++ != '%') continue;
        if (*p == '%') {
            ++p;
            continue;
        }
        std::string conversion;
        // On refusal `out` still holds the conversions found before the bad one, so callers must
        // test the result first.
        if (!ReadDirective(p, conversion)) return false;
        out.push_back(conversion);
    }
    return true;
}

// For "{Error%dOpening%s}" the name itself shows "d", "s"; a value "Opening %s: %d" shows "s", "d"
// and is rejected, since the arguments come in the name's order.
std::string ExpandChecked(const SymbolTable& table, const char* format) {
    std::string r = format ? format : "";
    std::size_t pos = 0;
    while (pos < r.size()) {
        std::size_t open = r.find('{', pos);
        if (open == std::string::npos) break;
        std::size_t close = r.find('}', open + 1);
        // An opening brace that is never closed stays in the text as it is.
        if (close == std::string::npos) break;
        std::string name = r.substr(open + 1, close - open - 1);
        const std::string* value = table.Find(name.c_str());
        std::vector<std::string> wanted, given;
        bool valueOk = value != nullptr && Conversions(name.c_str(), wanted) && Conversions(value->c_str(), given) &&
                       given == wanted;
        std::string v = valueOk ? *value : table.MissingNameText(name);
        r.replace(open, close - open + 1, v);
        // Continues behind the inserted value, so braces inside a value are not expanded and a
        // value naming itself cannot loop.
        pos = open + v.size();
    }
    return r;
}

std::string FormatOneString(const std::string& format, const char* argument) {
    std::vector<std::string> conversions;
    // Passes only formats with no conversion or a single "%s"; anything else would read an
    // argument that is not there or has another type.
    if (!Conversions(format.c_str(), conversions) || conversions.size() > 1 ||
        (conversions.size() == 1 && conversions[0] != "s")) {
        return format;
    }
    char buffer[kFormatBufferSize];
    std::snprintf(buffer, sizeof buffer, format.c_str(), argument ? argument : "");
    return buffer;
}

namespace {

// One directive with its text converted to the directive's type.
std::string FormatOne(const std::string& directive, const std::string& conversion, const std::string& text) {
    char buffer[kFormatBufferSize];
    // The last character is the type and what precedes it the length: "lld" is kind 'd' with
    // length "ll".
    char kind = conversion.back();
    if (kind == 's') {
        std::snprintf(buffer, sizeof buffer, directive.c_str(), text.c_str());
    } else if (std::strchr("feg", kind) != nullptr) {
        std::snprintf(buffer, sizeof buffer, directive.c_str(), std::strtod(text.c_str(), nullptr));
    } else if (conversion.compare(0, 2, "ll") == 0) {
        std::snprintf(buffer, sizeof buffer, directive.c_str(), std::strtoll(text.c_str(), nullptr, 10));
    } else if (conversion[0] == 'l') {
        std::snprintf(buffer, sizeof buffer, directive.c_str(), std::strtol(text.c_str(), nullptr, 10));
    } else {
        // Text that is not a number reads as 0. "%c" also comes here, so it takes a character
        // code: "65" prints "A".
        std::snprintf(buffer, sizeof buffer, directive.c_str(),
                      static_cast<int>(std::strtol(text.c_str(), nullptr, 10)));
    }
    return buffer;
}

}  // namespace

// "%d of %s" with the texts "3" and "disc" gives "3 of disc".
bool FormatTexts(const std::string& format, const std::vector<std::string>& texts, std::string& out) {
    std::vector<std::string> conversions;
    if (!Conversions(format.c_str(), conversions) || conversions.size() != texts.size()) return false;
    // Cleared before the format and texts are read, so `out` must not be the same string as
    // either.
    out.clear();
    std::size_t next = 0;
    for (const char* p = format.c_str(); *p != '\0';) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            p += 2;
            continue;
        }
        const char* start = p++;
        std::string conversion;
        // The result can be ignored, as Conversions has already accepted every directive of this
        // format; the call is needed to move `p` past the directive.
        ReadDirective(p, conversion);
        std::string directive(start, p);
        // Standard printf does not know "I64", so the directive is rewritten before snprintf sees
        // it.
        directive = InstallerReplaceAll(directive, "I64", "ll");
        out += FormatOne(directive, conversion, texts[next++]);
    }
    // Cuts the whole to 4095 characters, what a format buffer holds beside its terminator.
    if (out.size() >= kFormatBufferSize) out.resize(kFormatBufferSize - 1);
    return true;
}

bool FormatLocalizedTexts(const char* format, const std::vector<std::string>& texts, std::string& out) {
    return FormatTexts(ExpandChecked(GetInstallerLocalization(), format), texts, out);
}

}  // namespace Format

std::string InstallerFormatLocalized(const char* format, ...) {
    std::vector<std::string> own;
    std::string expanded = Format::ExpandChecked(GetInstallerLocalization(), format);
    std::vector<std::string> result;
    // Both hold only when every value matched its name; the caller's own
    // format is compiler-checked against its arguments.
    if (!Format::Conversions(format, own) || !Format::Conversions(expanded.c_str(), result) || own != result) {
        // Returned unformatted, so no argument is read through a conversion it does not fit.
        return expanded;
    }
    va_list args;
    va_start(args, format);
    std::string out = VMake(expanded.c_str(), args);
    va_end(args);
    return out;
}

std::string InstallerFormatSize(std::uint64_t bytes, bool dashForZero) {
    if (dashForZero && bytes == 0) return "--";
    // Units are decimal: 1500000 bytes passes 1.5. The unit is chosen before rounding, so
    // 999999999 stays in MB and shows as 1000.0 with one decimal.
    if (bytes <= 999999999ULL) return InstallerFormatLocalized("{%.1fMB}", static_cast<double>(bytes) / 1000000.0);
    return InstallerFormatLocalized("{%.1fGB}", static_cast<double>(bytes) / 1000000000.0);
}

std::string InstallerGetPrettyName(const char* name) {
    return GetInstallerLocalization().Expand(MakeFormattedString("{Pretty_%s}", name));
}

}  // namespace Installer
}  // namespace Agent
