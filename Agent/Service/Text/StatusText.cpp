// Numbers are printed without the C locale; the decimal comma of deDE comes
// from the table's own locale, never from the process's.
#include "Agent/Service/Text/StatusText.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>

namespace Agent {

namespace {

// Keys into the status-text table, indexed by how often the size was divided by 1024.
const char* const kSizeUnits[] = {"Bytes", "Kilobytes", "Megabytes", "Gigabytes"};

const uint32_t kDeDE = 0x64654445;  // "deDE"

// vsnprintf returns the length the full text would have: with a capacity of 512, a text of 600 is
// cut to 511 characters. A formatting failure gives an empty string.
std::string FormatText(size_t capacity, const char* format, ...) {
    std::string text(capacity, '\0');
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(&text[0], capacity, format, args);
    va_end(args);
    text.resize(length < 0 ? 0 : (static_cast<size_t>(length) < capacity ? length : capacity - 1));
    return text;
}

// Fixed notation with two decimals, as "%.2f" prints it in the C locale.
std::string TwoDecimals(double value) {
    // Room for the largest double, which has 309 digits before the point, so the conversion result
    // needs no check.
    char buffer[400];
    std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 2);
    return std::string(buffer, result.ptr);
}

// Three significant digits: no decimals once the integer part has three.
std::string ThreeSignificant(const std::string& text) {
    // Cuts and does not round: "1023.00" gives "1023", "12.50" gives "12.5" and "99.99" gives
    // "99.9". A leading zero counts as a digit, so "0.00" stays whole.
    size_t point = text.find('.');
    if (point == std::string::npos || point >= 3) return text.substr(0, point);
    size_t digits = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9' && ++digits == 3) return text.substr(0, i + 1);
    }
    return text;
}

}  // namespace

Tarnwell::StringTable& LocalizedStatusText() {
    static Tarnwell::StringTable table(StatusTextEntries());
    return table;
}

std::string LookupStatusText(const char* key) { return LocalizedStatusText().GetText(key); }

std::string FormatStatusText(const char* key, ...) {
    std::string format = LookupStatusText(key);
    char text[1024];
    va_list args;
    va_start(args, key);
    // The arguments have to match the conversions in the key's text in whichever locale is
    // selected.
    std::vsnprintf(text, sizeof(text), format.c_str(), args);
    va_end(args);
    return text;
}

std::string LocalizeDecimalPoint(const std::string& text) {
    std::string localized(text.c_str());  // up to the first NUL
    // Replaces each dot in the text, so callers pass the bare number before the unit's text is
    // added.
    if (LocalizedStatusText().GetLocaleCode() == kDeDE)
        for (char& c : localized)
            if (c == '.') c = ',';
    return localized;
}

std::string FormatByteSize(uint64_t size, bool dashesForZero) {
    if (size == 0 && dashesForZero) return "--";
    double value = static_cast<double>(size);
    // A size of 0 is shown in kilobytes, as "0.00".
    size_t unit = size == 0 ? 1 : 0;
    // 1536 is divided once and gives 1.50 with unit 1. Division stops at gigabytes, so larger
    // sizes just get more digits.
    while (size != 0 && value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    // The decimal comma comes last because ThreeSignificant looks for a dot. The largest 64-bit
    // size, 17179869184.00 gigabytes, has 14 characters, so the limit of 15 cuts nothing.
    std::string number = LocalizeDecimalPoint(ThreeSignificant(TwoDecimals(value).substr(0, 15)));
    return FormatStatusText(kSizeUnits[unit], number.c_str());
}

std::string FormatTransferRate(int64_t bytesPerSecond) {
    // Exactly 1048576 still prints as 1024.00 kilobytes; one byte more switches to megabytes. Both
    // decimals are kept here, unlike in FormatByteSize.
    bool kilobytes = bytesPerSecond <= 1048576;
    double value = static_cast<double>(bytesPerSecond) / (kilobytes ? 1024.0 : 1048576.0);
    std::string number = LocalizeDecimalPoint(TwoDecimals(value));
    return FormatStatusText(kilobytes ? "Kilobytes" : "Megabytes", number.c_str()) + "/" + LookupStatusText("Second");
}

std::string DownloadErrorText(int32_t code, int64_t detail) {
    switch (code) {
        case 0: return LookupStatusText("NoError");
        case 1: return LookupStatusText("InvalidResponseData");
        case 2: {
            // For this code the detail is a number of bytes, put into the text as a formatted
            // size.
            std::string size = FormatByteSize(static_cast<uint64_t>(detail), false);
            return FormatText(512, LookupStatusText("InsufficientSpaceFree").c_str(), size.c_str());
        }
        case 3: return LookupStatusText("CouldNotConnectToTracker");
        case 4: return LookupStatusText("CouldNotInitializeStorage");
        case 5:
            // Details 6 and 128 select a fixed text; any other is passed on as its low 32 bits,
            // 4294967295 becoming -1.
            if (detail == 6 || detail == 128) return LookupStatusText("InsufficientSpace");
            return FormatText(512, LookupStatusText("IOError2").c_str(), static_cast<int32_t>(detail & 0xffffffff));
        case 6: return LookupStatusText("AlreadyRunning");
        case 7: return LookupStatusText("DownloadNotAuthorized");
        case 8: return LookupStatusText("MustBeAdmin");
        case 10: return LookupStatusText("CouldNotWriteStorage");
        // Code 9 has no case of its own and ends here too, as the text followed by "9".
        default: return LookupStatusText("UnknownError") + std::to_string(code);
    }
}

std::string HashInfoText(const char* hash, bool localized) {
    const char* text = hash ? hash : "";
    return localized ? FormatStatusText("DownloadHashInfo", text) : std::string(text);
}

std::string PublicAddressText(const char* address, bool raw) {
    // Going through "%s" keeps percent signs in the address from being read as conversions; at
    // most 31 characters remain.
    std::string text = address ? FormatText(32, "%s", address) : std::string();
    return raw ? text : FormatStatusText("PublicAddressInfo", text.c_str());
}

std::string LocalAddressText(const char* address, int port, bool raw) {
    std::string text = address ? FormatText(32, "%s:%d", address, port) : std::string();
    return raw ? text : FormatStatusText("LocalAddressInfo", text.c_str());
}

std::string MakePrintableText(const char* bytes, size_t size, bool forFileName) {
    static const std::string kNotInFileNames = "\"*/:<>?\\|";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        char c = bytes[i];
        // Bytes from 0x80 up fail this test whether char is signed (below 32) or unsigned (above
        // 126).
        bool printable = c >= 32 && c <= 126 && !(forFileName && kNotInFileNames.find(c) != std::string::npos);
        if (printable) {
            text.push_back(c);
        } else {
            char hex[20];
            // Written without padding or a separator: a newline becomes "a", and a colon in a file
            // name "3a". The cast through signed char gives the same digits on platforms where
            // char is unsigned.
            std::snprintf(hex, sizeof(hex), "%llx",
                          static_cast<unsigned long long>(static_cast<long long>(static_cast<signed char>(c))));
            text += hex;
        }
    }
    return text;
}

}  // namespace Agent
