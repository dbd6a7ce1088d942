// Per-thread storage slots. A slot is a static object of its user; zero
// storage means not created yet, and the first Get creates it.
#pragma once

#include <pthread.h>
#include <atomic>
#include <cstdint>

namespace Tarnwell {
namespace ThreadLocalStorage {

using Destructor = void (*)(void* value);
using MakeFunction = void* (*)(void* argument);

constexpr int kMaxSlots = 128;

struct Slot {
    pthread_key_t key;
    Destructor destructor;
    std::atomic<std::uint8_t> created;
};

// False when the platform refuses a key or the registry is full.
bool Create(Slot* slot, Destructor destructor);
bool EnsureCreated(Slot* slot, Destructor destructor);
// The calling thread's value, made by make(argument) when it has none yet;
// null when the slot cannot be created or make gives null.
void* Get(Slot* slot, MakeFunction make, void* argument, Destructor destructor);
void* GetValue(Slot* slot);
int SetValue(Slot* slot, void* value);
void FreeValue(Slot* slot);

}  // namespace ThreadLocalStorage
}  // namespace Tarnwell
