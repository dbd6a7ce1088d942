// The request and response records that travel between the HTTP request
// entry, dispatch and the resources. All texts of a request are borrowed
// for the duration of one call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Agent {

enum Verb : int {
    kVerbOther = 0,
    kVerbGet = 1,
    kVerbPost = 2,
    kVerbPut = 3,
    kVerbDelete = 4,
    kVerbPatch = 5,  // known to dispatch; the HTTP server never produces it
};

struct AgentRequest {
    int verb = kVerbOther;
    const char* path = "";
    const char* query = "";    // every query value followed by "\n"
    const char* headers = "";  // "Name: value\n" lines
    const char* body = "";
    uint8_t token[16] = {};  // all zero when authorisation is off
};

// Grows a buffer of the response to at least `newSize` bytes; null on failure.
using ResponseReallocate = void* (*)(void* buffer, size_t newSize);

struct AgentResponse {
    int status = 0;
    char* headerText = nullptr;  // starts as "mimetype: JSON"
    size_t headerCapacity = 0;
    char* body = nullptr;  // NUL-terminated
    size_t bodyCapacity = 0;
    ResponseReallocate reallocate = nullptr;
};

}  // namespace Agent
