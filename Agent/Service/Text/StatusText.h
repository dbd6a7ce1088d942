// The download code's words: sizes, rates, download errors, addresses
// and hashes, from a status-text table of sixteen locales.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Tarnwell/Sys/Localization/StringTable.h"

namespace Agent {

// The process's status-text table, built on first use; enUS selected.
Tarnwell::StringTable& LocalizedStatusText();
// The compiled entries the table is built from.
const char* const* StatusTextEntries();

// The current locale's text; the key in braces when the table lacks it.
std::string LookupStatusText(const char* key);
// The text used as a printf format; at most 1023 characters.
std::string FormatStatusText(const char* key, ...);
// "." becomes "," while the locale is deDE.
std::string LocalizeDecimalPoint(const std::string& text);

// "1.50 KB", "1023 bytes", "5120 GB"; "--" for 0 when asked.
std::string FormatByteSize(uint64_t size, bool dashesForZero);
// "12.50 KB/s", "2.00 MB/s".
std::string FormatTransferRate(int64_t bytesPerSecond);

// The text of a download's completion code; `detail` fills in the
// insufficient-space size and the I/O error number.
std::string DownloadErrorText(int32_t code, int64_t detail);

std::string HashInfoText(const char* hash, bool localized);
std::string PublicAddressText(const char* address, bool raw);
std::string LocalAddressText(const char* address, int port, bool raw);

// Printable ASCII copied, every other byte as its hexadecimal value (taken
// as a signed byte: 0xE9 gives ffffffffffffffe9). For a file name the
// characters " * / : < > ? \ | are written as numbers too.
std::string MakePrintableText(const char* bytes, size_t size, bool forFileName);

}  // namespace Agent
