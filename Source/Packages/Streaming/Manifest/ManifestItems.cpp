/*
 * Fills manifest items from key and value text, writes them back as text, and turns a server's
 * time slots into a daily schedule of weights. SetAttribute returns false for a key its item does
 * not know, and Write rebuilds the text through AppendLine, which keeps it below the given
 * capacity. A schedule is a list of start times, each with the weight that holds from then on.
 * AddTimeslot changes it through InsertSlot, and WeightAt and GetWeightAt look it up.
 */
#include "Source/Packages/Streaming/Manifest/ManifestItems.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace Tarnwell::Streaming::Manifests {
namespace {

// Keys match without regard to case.
bool Is(const char* key, const char* name) { return strcasecmp(key, name) == 0; }

}  // namespace

// An item type that does not override this writes an empty text.
void ManifestItem::Write(std::string* out, std::size_t) const { out->clear(); }

void ManifestItem::AppendLine(std::string* out, std::size_t capacity, const char* format, ...) {
    char line[kWriteCapacity];
    va_list arguments;
    va_start(arguments, format);
    const int n = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // The test for 0 comes before capacity - 1, which would wrap. One character of the capacity
    // stays unused, as room for a terminator.
    if (n < 0 || capacity == 0 || out->size() >= capacity - 1) return;
    const std::size_t room = capacity - 1 - out->size();
    // vsnprintf returns the length the full line would have had, so a longer line counts only what
    // fits in the buffer. The rest of the capacity then cuts it again: 6 characters in a capacity
    // of 10 leave room for 3.
    const std::size_t length = std::size_t(n) < sizeof line ? std::size_t(n) : sizeof line - 1;
    out->append(line, length < room ? length : room);
}

bool TransportItem::SetAttribute(const char* key, const char* value) {
    if (Is(key, "md5size")) md5size = std::atoi(value);
    else if (Is(key, "splitsize")) splitsize = std::atoi(value);
    else return false;
    return true;
}

void TransportItem::Write(std::string* out, std::size_t capacity) const {
    out->clear();
    AppendLine(out, capacity, "transport=%s\r\n", key.c_str());
    AppendLine(out, capacity, "\tmd5size=%d\r\n", md5size);
    AppendLine(out, capacity, "\tsplitsize=%d\r\n", splitsize);
}

bool FileItem::SetAttribute(const char* key, const char* value) {
    // A repeated key overwrites the earlier value, except validserver and tag, which collect one
    // entry per line. Text that is not a number reads as 0.
    if (Is(key, "name")) name = value;
    else if (Is(key, "size")) size = std::atoll(value);
    else if (Is(key, "fileversion")) fileversion = std::atoi(value);
    else if (Is(key, "flags")) flags = std::atoi(value);
    else if (Is(key, "path")) path = value;
    else if (Is(key, "transportitem")) transportitem = value;
    else if (Is(key, "validserver")) validserver.emplace_back(value);
    else if (Is(key, "priority")) priority = std::atoi(value);
    else if (Is(key, "tag")) tag.emplace_back(value);
    else return false;
    return true;
}

void FileItem::Write(std::string* out, std::size_t capacity) const {
    out->clear();
    AppendLine(out, capacity, "file=%s\r\n", key.c_str());
    AppendLine(out, capacity, "\tname=%s\r\n", name.c_str());
    AppendLine(out, capacity, "\tsize=%lld\r\n", static_cast<long long>(size));
    AppendLine(out, capacity, "\tfileversion=%d\r\n", fileversion);
    AppendLine(out, capacity, "\tflags=%d\r\n", flags);
    // The server path's name, so that the text reads back and resolves again.
    AppendLine(out, capacity, "\tpath=%s\r\n", (pathName.empty() ? path : pathName).c_str());
    if (!transportitem.empty()) AppendLine(out, capacity, "\ttransportitem=%s\r\n", transportitem.c_str());
    // A negative priority counts as not set and gets no line.
    if (priority >= 0) AppendLine(out, capacity, "\tpriority=%d\r\n", priority);
    for (const std::string& t : tag) AppendLine(out, capacity, "\ttag=%s\r\n", t.c_str());
}

namespace {

// A decimal field of a time of day; one outside 0..limit counts as missing.
long BoundedField(const char* text, char** rest, long limit) {
    const long v = std::strtol(text, rest, 10);
    return v >= 0 && v <= limit ? v : 0;
}

}  // namespace

// Returns the time since midnight. "7:30" gives 7 hours and 30 minutes, "7" gives 7 hours, and
// "25:10" gives only 10 minutes because the hour is out of range. 24 is allowed, so a slot can end
// at "24:00".
Time::Value ParseTimeOfDay(const char* text) {
    char* rest = nullptr;
    const long hour = BoundedField(text, &rest, 24);
    long minute = 0;
    if (rest && *rest == ':') minute = BoundedField(rest + 1, nullptr, 59);
    return Time::Value(hour) * kHour + Time::Value(minute) * kMinute;
}

bool TimeslotItem::SetAttribute(const char* key, const char* value) {
    if (Is(key, "starttime")) starttime = ParseTimeOfDay(value);
    else if (Is(key, "endtime")) endtime = ParseTimeOfDay(value);
    else if (Is(key, "usage")) usage = std::atoi(value);
    else return false;
    return true;
}

// Starts with weight 100 from midnight on, which holds for the whole day until a time slot is
// added.
ServerItem::ServerItem(std::string key) : ManifestItem(std::move(key)) { schedule.push_back({0, 100}); }

bool ServerItem::SetAttribute(const char* key, const char* value) {
    if (Is(key, "location")) location = value;
    else if (Is(key, "timeslotid")) timeslotid.emplace_back(value);
    else if (Is(key, "maxretry")) maxretry = std::atoi(value);
    else if (Is(key, "candeactivate")) candeactivate = std::atoi(value);
    else return false;
    return true;
}

void ServerItem::Write(std::string* out, std::size_t capacity) const {
    out->clear();
    AppendLine(out, capacity, "server=%s\r\n", key.c_str());
    AppendLine(out, capacity, "\tlocation=%s\r\n", location.c_str());
}

void ServerItem::AddTimeslot(const TimeslotItem& slot) {
    // Equal times mean the whole day: the earlier schedule is dropped, and one entry from midnight
    // replaces it.
    if (slot.starttime == slot.endtime) {
        schedule.clear();
        InsertSlot({0, slot.usage}, 0);
    } else if (slot.starttime < slot.endtime) {
        InsertSlot({slot.starttime, slot.usage}, slot.endtime);
    } else {
        // A slot that passes midnight is split in two. On a new schedule, 22:00 to 6:00 with usage
        // 20 gives 20 from 0:00, 100 from 6:00 and 20 from 22:00.
        InsertSlot({0, slot.usage}, slot.endtime);
        InsertSlot({slot.starttime, slot.usage}, 0);
    }
}

// Adds a window that starts at entry.time and lasts until end; an end of 0 stands for the end of
// the day.
void ServerItem::InsertSlot(Slot entry, Time::Value end) {
    auto it = schedule.begin();
    while (it != schedule.end() && it->time < entry.time) ++it;
    // No element starts at or after the window, so it goes last, and the weight returns to 100 at
    // its end unless it runs to the end of the day.
    if (it == schedule.end()) {
        schedule.push_back(entry);
        if (end != 0) schedule.push_back({end, 100});
        return;
    }
    // The iterator must still point at the following element after the insert, as it does in a
    // std::list; a vector would invalidate it.
    schedule.insert(it, entry);
    // The element that followed now starts where the window ends and keeps
    // the weight of the last element the window swallows.
    auto restore = it;
    restore->time = end;
    // Removes elements that start within the window. With 100 from 0:00, 50 from 8:00 and 100 from
    // 12:00, a window of 20 from 7:00 to 13:00 moves the 8:00 element to 13:00, gives it the
    // weight 100 of the 12:00 one and erases that.
    for (auto next = std::next(restore); next != schedule.end();) {
        if (next->time > restore->time) break;
        restore->weight = next->weight;
        next = schedule.erase(next);
    }
}

std::int32_t ServerItem::WeightAt(Time::Value timeOfDay) const {
    // An inactive server weighs 0 at any time, whatever its schedule says.
    if (!active) return 0;
    std::int32_t weight = 0;
    for (const Slot& slot : schedule)
        if (slot.time <= timeOfDay) weight = slot.weight;
    return weight;
}

// Gives the weight together with the index of the schedule element it comes from, counted from 0.
// The index stays -1 for an inactive server or when no element has started yet.
ServerItem::WeightPosition ServerItem::GetWeightAt(Time::Value timeOfDay) const {
    WeightPosition found{0, -1};
    if (!active) return found;
    std::int32_t index = 0;
    for (const Slot& slot : schedule) {
        // Stops at the first later start, so the elements must be in order of time.
        if (slot.time > timeOfDay) break;
        found = {slot.weight, index++};
    }
    return found;
}

bool ServerPathItem::SetAttribute(const char* key, const char* value) {
    if (!Is(key, "path")) return false;
    path = value;
    return true;
}

void ServerPathItem::Write(std::string* out, std::size_t capacity) const {
    out->clear();
    AppendLine(out, capacity, "serverpath=%s\r\n", key.c_str());
    AppendLine(out, capacity, "\tpath=%s\r\n", path.c_str());
}

bool ParameterItem::SetAttribute(const char* key, const char* value) {
    if (!Is(key, "value")) return false;
    // The parameter hides the member of the same name, so this-> is needed to reach it.
    this->value = value;
    return true;
}

}  // namespace Tarnwell::Streaming::Manifests
