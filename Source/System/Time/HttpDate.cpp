/*
 * Turns the three date forms of HTTP headers into a Value, nanoseconds since the start of 2000 in
 * UTC. ParseHttpDate picks a form by the fourth character, Parse cuts the fields from fixed
 * columns and FromCalendar counts them up. Text that fits no form or names no month gives 0, which
 * is also the value of 2000-01-01 00:00:00.
 */
#include "Tarnwell/Sys/Time/HttpDate.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace Tarnwell::Time {
namespace {

constexpr std::int64_t kSecondsTo2000 = 946684800LL;
constexpr std::int64_t kNanoseconds = 1000000000LL;

// Where each field of one form starts, from the form's anchor.
struct Layout {
    int day, month, year, hour, minute, second;
};

constexpr Layout kRfc1123{5, 8, 12, 17, 20, 23};
constexpr Layout kAsctime{8, 4, 20, 11, 14, 17};
constexpr Layout kRfc850{2, 5, 9, 12, 15, 18};  // from the first ','

// A field past the end of the text gives 0. atoi skips a leading space, so the asctime day " 6"
// reads as 6.
int Number(const std::string& text, int at, int digits) {
    if (at < 0 || std::size_t(at + digits) > text.size()) return 0;
    return std::atoi(text.substr(std::size_t(at), std::size_t(digits)).c_str());
}

int Month(const std::string& text, int at) {
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    if (std::size_t(at + 3) > text.size()) return -1;
    for (int m = 0; m < 12; ++m)
        if (strncasecmp(text.c_str() + at, kMonths[m], 3) == 0) return m + 1;
    return -1;
}

int Year(const std::string& text, int at) {
    // In "94 08:49" the third character is a space, so the year has two digits: 94 gives 1994, 68
    // gives 2068.
    const bool twoDigits =
        std::size_t(at + 2) >= text.size() || !std::isdigit(static_cast<unsigned char>(text[std::size_t(at + 2)]));
    if (!twoDigits) return Number(text, at, 4);
    const int year = Number(text, at, 2);
    return year > 68 ? 1900 + year : 2000 + year;
}

Value Parse(const std::string& text, const Layout& at) {
    Calendar calendar{};
    calendar.month = Month(text, at.month);
    if (calendar.month < 0) return 0;
    calendar.day = Number(text, at.day, 2);
    calendar.year = Year(text, at.year);
    calendar.hour = Number(text, at.hour, 2);
    calendar.minute = Number(text, at.minute, 2);
    calendar.second = Number(text, at.second, 2);
    return FromCalendar(calendar);
}

}  // namespace

Value FromCalendar(const Calendar& calendar) {
    std::tm parts{};
    parts.tm_year = calendar.year - 1900;
    parts.tm_mon = calendar.month - 1;
    parts.tm_mday = calendar.day;
    parts.tm_hour = calendar.hour;
    parts.tm_min = calendar.minute;
    parts.tm_sec = calendar.second;
    // timegm reads the fields as UTC whatever the local zone is, and carries values out of range
    // over.
    const std::int64_t seconds = std::int64_t(timegm(&parts));
    return (seconds - kSecondsTo2000) * kNanoseconds + calendar.nanosecond;
}

Value ParseHttpDate(const char* text) {
    if (!text || std::strlen(text) < 4) return 0;
    const std::string date = text;
    if (date[3] == ',') return Parse(date, kRfc1123);
    if (date[3] == ' ') return Parse(date, kAsctime);
    const std::size_t comma = date.find(',');
    // ", 06-Nov-94 08:49:37 GMT" is 24 characters long from its comma, and the kRfc850 columns
    // count on that length.
    if (comma == std::string::npos || date.size() - comma != 24) return 0;
    return Parse(date.substr(comma), kRfc850);
}

}  // namespace Tarnwell::Time
