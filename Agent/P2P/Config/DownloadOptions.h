// The two download options of the "/option" resource, shared by every
// downloader configuration. The record is changed in place by the resource
// and read by download threads, so its flags are atomics.
#pragma once

#include <atomic>

#include "Agent/Service/Tree/UriNode.h"
#include "Tarnwell/Sys/Lock/RefCounted.h"

namespace Agent {

class Options : public Tarnwell::Lock::RefCounted {
public:
    std::atomic<bool> p2penable{true};
    std::atomic<bool> ignorespeedtest{false};
};

using OptionsRef = NodeRef<Options>;

// The resource that owns the current record answers it through this hook;
// it answers null while there is none.
using OptionsLookup = OptionsRef (*)();
void SetOptionsLookup(OptionsLookup lookup);

// The current record, or a new one with the defaults when there is none.
void GetOptions(OptionsRef& out);

}  // namespace Agent
