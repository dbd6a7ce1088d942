// The installer's text and path helpers, and the formatting of messages.
//
// Localised texts come from the installer's data, so they are never used
// as printf formats unchecked: a placeholder's value is taken only when its
// conversions (type by type, in order) are those its own name shows
// ("{Error%dOpening%s}" wants one int, then one string), without "%n",
// "*" or positional arguments. A value that does not match is replaced by
// the table's missing-name text ("<Error%dOpening%s>"), which carries the
// right conversions, so the arguments always meet the conversions the
// calling code wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Agent {
namespace Installer {

class SymbolTable;

constexpr int kFormatBufferSize = 4096;

std::string InstallerGetField(const char* text, char separator, int index);
int InstallerSplitString(const std::string& text, char separator, std::vector<std::string>& out);
std::string InstallerEnsureTrailingChar(std::string text, char c);
std::string InstallerEnsureTrailingSeparator(std::string& path);
std::string InstallerStripTrailingSeparators(std::string path);
std::string InstallerReplaceAll(const std::string& text, const std::string& pattern, const std::string& replacement);
std::string InstallerToSlashes(std::string path);
std::string InstallerToBackslashes(std::string path);
std::string InstallerToUpper(std::string text);
std::string InstallerEscapeXML(std::string text);
std::string InstallerGetDiskName(const std::string& path);
// The folder part up to and including the last separator, backslash form.
std::string InstallerGetParentPath(const std::string& path);

// printf into 4096 bytes ("%I64" means "%ll"); the format is the caller's own.
std::string MakeFormattedString(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The format's placeholders expanded through the installer's localisation
// (checked as above), then filled with the arguments.
std::string InstallerFormatLocalized(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string InstallerFormatSize(std::uint64_t bytes, bool dashForZero);
std::string InstallerGetPrettyName(const char* name);

namespace Format {

// The conversions of a format in order ("d", "s", "lld", "f"), each with its
// length modifier; "%%" is none. False for a conversion outside the safe set
// (s c d i u x X o with no, "l" or "ll" length; f e g E G; "%n", "*", "$",
// other lengths are refused).
bool Conversions(const char* format, std::vector<std::string>& out);
// `table` expands `format`, each value checked against its own name.
std::string ExpandChecked(const SymbolTable& table, const char* format);
// The expanded text is used as the format only when its conversions are
// exactly `expected`; else the text comes back as it is, never formatted.
std::string FormatOneString(const std::string& format, const char* argument);
// Fills each conversion from the texts in turn (read as a number for the
// numeric ones); false, and nothing made, when the format is unsafe or the
// count of texts differs from its conversions.
bool FormatTexts(const std::string& format, const std::vector<std::string>& texts, std::string& out);
// InstallerFormatLocalized with the arguments as texts.
bool FormatLocalizedTexts(const char* format, const std::vector<std::string>& texts, std::string& out);

}  // namespace Format

}  // namespace Installer
}  // namespace Agent
