// Per-thread error records: the file layer's last error code, the platform
// error number that went with it, and a chain of the 16 newest error records
// with their messages. Each thread touches only its own record.
#pragma once

#include <cstdint>

namespace Tarnwell {
namespace File {

std::int32_t GetLastError();
void SetLastError(std::int32_t code);
std::int32_t GetSystemError();
void SetSystemError(std::int32_t code);

}  // namespace File

namespace ErrorList {

constexpr int kMaxRecords = 16;
constexpr int kMaxTextBytes = 4096;

struct Record {
    Record* next;        // the next older record
    std::int32_t index;  // 0 for the first record of a chain, then +1 each
    char* text;          // "[index] err=code text=message\n" + the older history
    char* message;
    std::int32_t code;
    std::int32_t origin;  // where the record comes from (1 file layer, 2 lock files, 22 partial files)
};

struct ThreadRecord {
    std::int32_t fileError;
    std::int32_t systemError;
    Record* errorList;
};

// Adds a record at the head of the calling thread's chain. The head keeps its address, so a pointer from Get stays
// valid.
void Add(std::int32_t code, const char* message, std::int32_t origin);
Record* Get();
// Makes chain the thread's chain; the previous one is freed unless it is the same.
void Set(Record* chain);
bool Contains(const Record* newest, std::int32_t code);
ThreadRecord* GetThreadRecord();

}  // namespace ErrorList
}  // namespace Tarnwell
