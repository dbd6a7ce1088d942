// Byte counts shown with three significant digits in decimal units, and
// plain texts broken so that their lines fit a pixel width. Numbers are
// printed in the C convention whatever LC_NUMERIC says.
#pragma once

#include <QString>

#include <cstdint>

class QFontMetrics;

namespace Aurelis {

// 0 bytes, 1 kilobytes, 2 megabytes, 3 gigabytes (1000 apart).
int ChooseSizeUnit(std::uint64_t bytes);
QString GetSizeUnitName(int unit);
// Rounded up to that many significant digits, with the locale's decimal point.
QString FormatScaledNumber(std::uint64_t count, int divisions, bool dashForZero, int digits);
QString FormatByteSize(std::uint64_t bytes);

// Spaces after path separators until the longest word fits the width.
QString BreakLongPaths(const QString& text, const QFontMetrics& metrics, int width);
// Line breaks at spaces giving lines of about equal length.
QString WrapLinesEvenly(const QString& text, const QFontMetrics& metrics, int width);
// Line breaks at spaces, each line filled as far as it goes.
QString WrapTextAtSpaces(const QString& text, const QFontMetrics& metrics, int width);

}  // namespace Aurelis
