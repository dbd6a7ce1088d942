/*
 * Formats byte counts with a unit and fits text into a pixel width measured with QFontMetrics.
 * Sizes pick a unit in steps of 1000, are rounded up to a number of digits and then get the
 * locale's decimal point. Text is wrapped in one of two ways, either balancing the lines or
 * filling each as far as it goes. Both break only at spaces, so a long path first has to be given
 * spaces after its separators.
 */
#include "Launcher/App/Common/TextFormat.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLocale>
#include <QStringList>

#include <climits>
#include <cmath>

namespace Aurelis {
namespace {

// Scaled values past a signed 32-bit integer are shown at its limit.
double CeilingToInt32(double value) {
    const double up = std::ceil(value);
    return up > double(INT_MAX) ? double(INT_MAX) : up;
}

// Cuts "%.2f" text to the wanted number of digits, leading zeros counted.
std::string CutToDigits(const char* printed, int digits) {
    // The point does not count as a digit, and digits before it are never cut: with three digits
    // "12.35" gives "12.3", "123.00" gives "123" and "1234.00" gives "1234".
    std::string text;
    int count = 0;
    bool afterPoint = false;
    for (const char* p = printed; *p; ++p) {
        if (*p == '.') {
            if (count >= digits) break;
            afterPoint = true;
            text += *p;
            continue;
        }
        text += *p;
        ++count;
        if (afterPoint && count >= digits) break;
    }
    return text;
}

int LongestPart(const QStringList& parts) {
    // Length is counted in characters, not pixels, and ties go to the first part.
    int longest = 0;
    for (int i = 1; i < parts.size(); ++i) {
        if (parts[i].size() > parts[longest].size()) longest = i;
    }
    return longest;
}

int SeparatorNear(const QString& part) {
    // The right half is searched first, so a separator there wins over a nearer one on the left.
    const int middle = part.size() / 2;
    for (int i = middle; i < part.size(); ++i) {
        if (part[i] == '/' || part[i] == '\\') return i;
    }
    for (int i = qMin(middle, part.size() - 1); i >= 0; --i) {
        if (part[i] == '/' || part[i] == '\\') return i;
    }
    return -1;
}

// Rounds up: at width 100, 300 pixels need 3 lines and 301 need 4. The width must not be zero.
int LinesNeeded(int textWidth, int width) { return (textWidth - 1) / width + 1; }

QString WrapLine(const QString& line, const QFontMetrics& metrics, int width) {
    QString rest = line;
    QStringList pieces;
    bool retry = false;
    int measured = metrics.horizontalAdvance(rest);
    while (measured > width) {
        const int lines = LinesNeeded(measured, width) + (retry ? 1 : 0);
        const int target = rest.size() / lines;
        int space = rest.indexOf(' ', target);
        if (space < 0 || metrics.horizontalAdvance(rest.left(space)) > width) {
            space = rest.lastIndexOf(' ', target);
            if (space < 0 || metrics.horizontalAdvance(rest.left(space)) > width) break;
        }
        const QString candidate = rest.left(space);
        rest = rest.mid(space + 1);
        measured = metrics.horizontalAdvance(rest);
        // The rest still needs as many lines as before, so the cut gained nothing: the piece is
        // put back and the split is tried once more, aiming for one line extra. The measured width
        // may stay that of the shorter rest, as it gives the same line count.
        if (!retry && LinesNeeded(measured, width) == lines) {
            rest = candidate + ' ' + rest;
            retry = true;
            continue;
        }
        pieces << candidate;
        retry = false;
    }
    pieces << rest;
    return pieces.join('\n');
}

}  // namespace

int ChooseSizeUnit(std::uint64_t bytes) {
    // Zero is shown in KB, not in bytes.
    if (bytes == 0) return 1;
    double x = double(bytes);
    if (x < 1000) return 0;
    for (int unit = 1; unit <= 3; ++unit) {
        x /= 1000;
        if (x < 1000) return unit;
    }
    // A terabyte and more is shown in gigabytes.
    return 3;
}

QString GetSizeUnitName(int unit) {
    static const char* const kNames[] = {QT_TRANSLATE_NOOP("Sizes", " Bytes"), QT_TRANSLATE_NOOP("Sizes", "KB"),
                                         QT_TRANSLATE_NOOP("Sizes", "MB"), QT_TRANSLATE_NOOP("Sizes", "GB")};
    if (unit < 0 || unit > 3) return QString();
    return QCoreApplication::translate("Sizes", kNames[unit]);
}

QString FormatScaledNumber(std::uint64_t count, int divisions, bool dashForZero, int digits) {
    if (dashForZero && count == 0) return QStringLiteral("--");
    double x = double(count);
    // Rounds up to the wanted digits: 1234567 with two divisions and three digits is 1.234567,
    // scaled to 123.4567, raised to 124 and brought back to 1.24. Zero must skip this, as the
    // scaling loop would never end.
    if (x > 0) {
        for (int i = 0; i < divisions; ++i) x /= 1000;
        double limit = 1;
        for (int i = 1; i < digits; ++i) limit *= 10;
        if (x < limit) {
            int k = 0;
            do {
                x *= 10;
                ++k;
            } while (x < limit);
            x = CeilingToInt32(x);
            for (int i = 0; i < k; ++i) x /= 10;
        } else {
            x = CeilingToInt32(x);
        }
    }
    // Printed in the C convention whatever LC_NUMERIC says; the locale's
    // point comes in below.
    const QByteArray printed = QByteArray::number(x, 'f', 2);
    QString text = QString::fromLatin1(CutToDigits(printed.constData(), digits).c_str());
    const QLocale locale;
    // The placeholder keeps a comma brought in as the decimal point from being taken for a group
    // separator.
    text.replace(',', QStringLiteral("TEMPGROUPSEPARATOR"));
    text.replace('.', locale.decimalPoint());
    text.replace(QStringLiteral("TEMPGROUPSEPARATOR"), locale.groupSeparator());
    return text;
}

QString FormatByteSize(std::uint64_t bytes) {
    const int unit = ChooseSizeUnit(bytes);
    return FormatScaledNumber(bytes, unit, false, 3) + GetSizeUnitName(unit);
}

QString BreakLongPaths(const QString& text, const QFontMetrics& metrics, int width) {
    QStringList parts = text.split(' ');
    for (;;) {
        const int longest = LongestPart(parts);
        const QString part = parts[longest];
        if (metrics.horizontalAdvance(part) < width) break;
        const int separator = SeparatorNear(part);
        if (separator < 0) break;
        const QString head = part.left(separator + 1);
        const QString tail = part.mid(separator + 1);
        // Both halves must hold something, so each split shortens the part and the loop comes to
        // an end.
        if (head.isEmpty() || tail.isEmpty()) break;
        parts[longest] = tail;
        parts.insert(longest, head);
    }
    return parts.join(' ');
}

QString WrapLinesEvenly(const QString& text, const QFontMetrics& metrics, int width) {
    // No room at all: leave the text as it is (the line count divides by it).
    if (width <= 0 || QLocale().language() == QLocale::Chinese) return text;
    QStringList lines = text.split('\n');
    // Line breaks already in the text are kept, since each line is wrapped by itself.
    for (QString& line : lines) line = WrapLine(line, metrics, width);
    return lines.join('\n');
}

QString WrapTextAtSpaces(const QString& text, const QFontMetrics& metrics, int width) {
    QStringList lines;
    QString rest = text;
    while (metrics.horizontalAdvance(rest) > width && rest.contains(' ')) {
        int kept = -1;
        for (int space = rest.indexOf(' '); space >= 0; space = rest.indexOf(' ', space + 1)) {
            // A piece has to be narrower than the width; one exactly as wide is not taken.
            if (metrics.horizontalAdvance(rest.left(space)) >= width) break;
            kept = space;
        }
        // A first word wider than the width makes a line of its own.
        if (kept < 0) kept = rest.indexOf(' ');
        lines << rest.left(kept);
        rest = rest.mid(kept + 1);
    }
    lines << rest;
    return lines.join('\n');
}

}  // namespace Aurelis
