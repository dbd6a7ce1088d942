// The records of a streaming manifest: streamed files, download servers
// with their time-of-day weights, server path prefixes, time slots,
// transport options and free parameters. Each record takes the attribute
// lines of its kind and renders itself back as manifest text.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "Tarnwell/Sys/Time/Time.h"

namespace Tarnwell::Streaming::Manifests {

class ManifestItem {
public:
    // The longest text one item renders.
    static constexpr std::size_t kWriteCapacity = 1024;

    explicit ManifestItem(std::string key) : key(std::move(key)) {}
    virtual ~ManifestItem() = default;
    // True when the key belongs to this kind; the value is then stored.
    virtual bool SetAttribute(const char* /*key*/, const char* /*value*/) { return false; }
    // The item's text, cut at capacity - 1 characters.
    virtual void Write(std::string* out, std::size_t capacity = kWriteCapacity) const;

    std::string key;

protected:
    // Appends one line, never beyond capacity - 1 characters in all.
    static void AppendLine(std::string* out, std::size_t capacity, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
};

class TransportItem : public ManifestItem {
public:
    using ManifestItem::ManifestItem;
    bool SetAttribute(const char* key, const char* value) override;
    void Write(std::string* out, std::size_t capacity = kWriteCapacity) const override;

    std::int32_t md5size = 0;
    std::int32_t splitsize = 0;
};

class FileItem : public ManifestItem {
public:
    using ManifestItem::ManifestItem;
    bool SetAttribute(const char* key, const char* value) override;
    void Write(std::string* out, std::size_t capacity = kWriteCapacity) const override;

    std::int32_t GetFileVersion() const { return fileversion; }
    void SetFileVersion(std::int32_t value) { fileversion = value; }

    std::string name;
    std::string path;
    std::string pathName;  // the server path's name once path holds its prefix
    std::string localPath;
    std::string remotePath;
    std::string transportitem;
    std::int64_t size = 0;
    const TransportItem* transport = nullptr;
    std::int32_t flags = 0;
    std::uint8_t active = 1;
    std::int32_t fileversion = 0;
    std::int32_t priority = -1;
    std::vector<std::string> validserver;
    std::vector<std::string> tag;
};

class TimeslotItem : public ManifestItem {
public:
    using ManifestItem::ManifestItem;
    bool SetAttribute(const char* key, const char* value) override;

    Time::Value starttime = 0;
    Time::Value endtime = 0;
    std::int32_t usage = 0;
};

class ServerItem : public ManifestItem {
public:
    struct Slot {
        Time::Value time;
        std::int32_t weight;
    };

    explicit ServerItem(std::string key);
    bool SetAttribute(const char* key, const char* value) override;
    void Write(std::string* out, std::size_t capacity = kWriteCapacity) const override;

    // Merges a time window's weight into the schedule.
    void AddTimeslot(const TimeslotItem& slot);
    void InsertSlot(Slot entry, Time::Value end);
    // The weight in force at the time of day; 0 when inactive.
    std::int32_t WeightAt(Time::Value timeOfDay) const;
    struct WeightPosition {
        std::int32_t weight;
        std::int32_t position;  // index of the schedule entry, -1 for none
    };
    // The schedule walk for one time of day; stops at once while inactive.
    // Offered to callers; the server choice uses WeightAt.
    WeightPosition GetWeightAt(Time::Value timeOfDay) const;

    std::string location;
    std::vector<std::string> timeslotid;
    std::list<Slot> schedule;
    std::uint32_t useCount = 0;
    std::int32_t candeactivate = 0;
    std::int32_t maxretry = 5;
    std::uint8_t active = 1;
};

class ServerPathItem : public ManifestItem {
public:
    using ManifestItem::ManifestItem;
    bool SetAttribute(const char* key, const char* value) override;
    void Write(std::string* out, std::size_t capacity = kWriteCapacity) const override;

    std::string path;
};

class ParameterItem : public ManifestItem {
public:
    using ManifestItem::ManifestItem;
    bool SetAttribute(const char* key, const char* value) override;

    std::string value;
};

// One hour of 2000-01-01 in time values.
constexpr Time::Value kHour = 3600LL * 1000000000LL;
constexpr Time::Value kMinute = 60LL * 1000000000LL;
constexpr Time::Value kDay = 24 * kHour;

// "H:M" as a time of day; missing parts, and an hour above 24 or a minute
// above 59, count as 0.
Time::Value ParseTimeOfDay(const char* text);

}  // namespace Tarnwell::Streaming::Manifests
