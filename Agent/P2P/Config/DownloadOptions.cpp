/*
 * Answers the current options through a replaceable atomic hook, falling back to a fresh default
 * record, so callers get no null.
 */
#include "Agent/P2P/Config/DownloadOptions.h"

namespace Agent {

namespace {
std::atomic<OptionsLookup> g_lookup{nullptr};
}

void SetOptionsLookup(OptionsLookup lookup) { g_lookup.store(lookup); }

void GetOptions(OptionsRef& out) {
    OptionsLookup lookup = g_lookup.load();
    OptionsRef found = lookup ? lookup() : OptionsRef();
    out = found ? found : OptionsRef(new Options());
}

}  // namespace Agent
