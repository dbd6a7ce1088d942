/*
 * Keeps a chain of error records for each thread, newest first, beside that thread's file and
 * system error codes. GetThreadRecord fetches the thread's data from a thread-local slot, and Add,
 * Get, Set and the File accessors start from it, so they take no lock. When it gives null, they do
 * nothing or return null or 0. Set hands a chain over to the thread, which from then on owns and
 * frees it.
 */
#include "Tarnwell/Sys/Error/ErrorList.h"

#include <cstring>

#include "Tarnwell/Sys/Memory/Memory.h"
#include "Tarnwell/Sys/String/String.h"
#include "Tarnwell/Sys/Thread/ThreadLocalStorage.h"

namespace Tarnwell {
namespace ErrorList {

namespace {

constexpr int kStackTextBytes = 2048;
constexpr int kFormatRoom = 100;
constexpr const char* kRecordTag = "System/Memory/Memory";
constexpr std::int32_t kRecordLine = 243;

ThreadLocalStorage::Slot g_slot = {};

void FreeRecord(Record* record) {
    Memory::Free(record->text);
    Memory::Free(record->message);
    Memory::Free(record);
}

void FreeChain(Record* record) {
    while (record) {
        Record* next = record->next;
        FreeRecord(record);
        record = next;
    }
}

void DestroyThreadRecord(void* value) {
    ThreadRecord* record = static_cast<ThreadRecord*>(value);
    FreeChain(record->errorList);
    Memory::Free(record);
}

// Zero fill gives an empty chain and 0 for both error codes, so a new thread needs no further
// setup.
void* MakeThreadRecord(void*) { return Memory::AllocFlags(sizeof(ThreadRecord), Memory::kZeroFill); }

// Frees the oldest record once the chain holds more than the newest 16.
void TrimChain(Record* head) {
    // Indexes start at 0 and grow by one with each Add, also after trimming. With a limit of 16,
    // the head with index 16 is the seventeenth record, and one record goes for each Add from
    // there on.
    if (head->index < kMaxRecords) return;
    Record* beforeLast = head;
    while (beforeLast->next && beforeLast->next->next) beforeLast = beforeLast->next;
    if (!beforeLast->next) return;
    FreeRecord(beforeLast->next);
    beforeLast->next = nullptr;
}

}  // namespace

ThreadRecord* GetThreadRecord() {
    return static_cast<ThreadRecord*>(
        ThreadLocalStorage::Get(&g_slot, &MakeThreadRecord, nullptr, &DestroyThreadRecord));
}

void Add(std::int32_t code, const char* message, std::int32_t origin) {
    ThreadRecord* thread = GetThreadRecord();
    if (!thread) return;
    if (!message) message = "";
    Record* head = thread->errorList;
    const char* previousText = head && head->text ? head->text : "";
    const std::int32_t index = head ? head->index + 1 : 0;

    // The fixed characters of the format take 14 bytes and the two numbers at most 11 each, 36
    // together, which fits in kFormatRoom. Text beyond kMaxTextBytes is cut, and that loses the
    // oldest lines first.
    std::size_t want = std::strlen(previousText) + std::strlen(message) + 1 + kFormatRoom;
    const int size = static_cast<int>(want < std::size_t(kMaxTextBytes) ? want : std::size_t(kMaxTextBytes));
    char stackText[kStackTextBytes];
    char* text =
        size <= kStackTextBytes ? stackText : static_cast<char*>(Memory::Alloc(static_cast<std::uint32_t>(size)));
    if (!text) return;
    String::Format(text, size, "[%d] err=%d text=%s\n%s", index, code, message, previousText);

    Record* made = static_cast<Record*>(
        Memory::AllocWithSource(sizeof(Record), Memory::kZeroFill, kRecordTag, kRecordLine, kRecordTag));
    if (made) {
        made->index = index;
        made->code = code;
        made->origin = origin;
        made->message = String::Duplicate(message);
        made->text = String::Duplicate(text);
    }
    if (text != stackText) Memory::Free(text);
    if (!made) return;

    if (head) {
        // The head keeps its address: it takes the new contents and the
        // new record takes the old head's, linked right behind it.
        Record older = *head;
        *head = *made;
        *made = older;
        // The old head's next link moved along with its contents, so this one link completes the
        // chain. A pointer taken from Get before the call now shows the newest record.
        head->next = made;
        TrimChain(head);
    } else {
        thread->errorList = made;
    }
}

Record* Get() {
    ThreadRecord* thread = GetThreadRecord();
    return thread ? thread->errorList : nullptr;
}

void Set(Record* chain) {
    ThreadRecord* thread = GetThreadRecord();
    // Setting the chain already in place must do nothing, or it would be freed and then stored
    // again.
    if (!thread || thread->errorList == chain) return;
    FreeChain(thread->errorList);
    thread->errorList = chain;
}

bool Contains(const Record* newest, std::int32_t code) {
    for (; newest; newest = newest->next) {
        if (newest->code == code) return true;
    }
    return false;
}

}  // namespace ErrorList

namespace File {

std::int32_t GetLastError() {
    ErrorList::ThreadRecord* thread = ErrorList::GetThreadRecord();
    return thread ? thread->fileError : 0;
}

void SetLastError(std::int32_t code) {
    if (ErrorList::ThreadRecord* thread = ErrorList::GetThreadRecord()) thread->fileError = code;
}

std::int32_t GetSystemError() {
    ErrorList::ThreadRecord* thread = ErrorList::GetThreadRecord();
    return thread ? thread->systemError : 0;
}

void SetSystemError(std::int32_t code) {
    if (ErrorList::ThreadRecord* thread = ErrorList::GetThreadRecord()) thread->systemError = code;
}

}  // namespace File
}  // namespace Tarnwell
