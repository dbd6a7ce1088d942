// Calendar times as time values (nanoseconds since 2000-01-01 UTC), and the
// three date forms of HTTP headers.
#pragma once

#include "Tarnwell/Sys/Time/Time.h"

namespace Tarnwell::Time {

// Through timegm (UTC), the calendar's nanoseconds added.
Value FromCalendar(const Calendar& calendar);
// "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT" or
// "Sun Nov  6 08:49:37 1994"; 0 for any other text or an unknown month.
// A two-digit year above 68 is 19xx, else 20xx.
Value ParseHttpDate(const char* text);

}  // namespace Tarnwell::Time
