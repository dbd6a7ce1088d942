/*
 * Makes and frees availability bit fields and holds the process-wide pointer to the factory in
 * use. The local factory forwards to the free functions here and shares nothing, so its Share
 * hands the initial field straight back. The pointer starts at the built-in factory and may become
 * null, which users of GetBitfieldFactory must handle.
 */
#include "Source/Packages/Streaming/Partial/BitfieldFactory.h"

#include <atomic>
#include <new>

#include "Source/Packages/Streaming/Partial/SharedLocalityTable.h"

namespace Tarnwell::Storage {
namespace {

LocalBitfieldFactory g_localFactory;
std::atomic<IBitfieldFactory*> g_factory{&g_localFactory};

}  // namespace

Util::Bitfield* CreateLocalBitfield(uint64_t bitCount) {
    // Init takes a signed 32-bit count, so 2^31 bits or more are refused before the cast could
    // change the number.
    if (bitCount > uint64_t(INT32_MAX)) return nullptr;
    auto* field = new (std::nothrow) Util::Bitfield;
    if (!field) return nullptr;
    Util::Bitfield::Init(field, int32_t(bitCount));
    return field;
}

void ReleaseBitfield(Util::Bitfield* field) {
    if (!field) return;
    Util::Bitfield::FreeStorage(field);
    delete field;
}

Util::Bitfield* LocalBitfieldFactory::Share(const char*, uint64_t, Util::Bitfield* initial) { return initial; }

Util::Bitfield* LocalBitfieldFactory::Create(uint64_t bitCount) { return CreateLocalBitfield(bitCount); }

void LocalBitfieldFactory::Release(Util::Bitfield* field) { ReleaseBitfield(field); }

LocalBitfieldFactory* LocalBitfieldFactory::Instance() { return &g_localFactory; }

IBitfieldFactory* GetBitfieldFactory() { return g_factory.load(std::memory_order_acquire); }

void SetBitfieldFactory(IBitfieldFactory* factory) {
    IBitfieldFactory* previous = g_factory.exchange(factory, std::memory_order_acq_rel);
    // The built-in factory is a static object and must not reach delete, and installing the
    // current factory again must not destroy it.
    if (previous != &g_localFactory && previous != factory) delete previous;
}

void InstallSharedLocalityFactory() { SetBitfieldFactory(new SharedLocalityFactory); }

void RemoveBitfieldFactory() { SetBitfieldFactory(nullptr); }

}  // namespace Tarnwell::Storage
