// What a read holds at its peak, counted by replacing the global allocation
// functions of this test program.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "Shared/Json/Reader.h"

namespace {

std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void* Allocate(size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    long long live = g_live += static_cast<long long>(malloc_usable_size(p));
    long long peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {}
    return p;
}

void Release(void* p) {
    if (!p) return;
    g_live -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}

// Bytes allocated at the peak of one read, above what was live before it.
long long PeakOfRead(const std::string& text, bool& threw) {
    json::Object object;
    const long long before = g_live.load();
    g_peak = before;
    threw = false;
    try {
        json::Reader::Read(object, text);
    } catch (const json::Exception&) {
        threw = true;
    }
    return g_peak.load() - before;
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }

TEST(JsonReaderMemory, NestingBeyondTheBoundFailsWithoutHoldingTheText) {
    const std::string hostile = "{\"a\":" + std::string(4 << 20, '[');
    bool threw = false;
    const long long peak = PeakOfRead(hostile, threw);
    EXPECT_TRUE(threw);
    // The bound's worth of open arrays, not a token per bracket.
    EXPECT_LT(peak, 256 << 10) << peak;
}

TEST(JsonReaderMemory, LargeFlatArraysStayWithinASmallMultipleOfTheText) {
    std::string text = "{\"list\":[";
    for (int i = 0; i < 200000; ++i) text += (i ? ",\n\t\t" : "") + std::to_string(100000 + i) + ".000000";
    text += "], \"names\":[";
    for (int i = 0; i < 100000; ++i) text += (i ? ", \"" : "\"") + std::string("file-") + std::to_string(i) + "\"";
    text += "]}";
    bool threw = true;
    const long long peak = PeakOfRead(text, threw);
    EXPECT_FALSE(threw);
    EXPECT_LT(peak, 4 * static_cast<long long>(text.size())) << peak << " for " << text.size();
}
