// A small reporting channel: key=value records sent to the publisher's
// tracker as a pair of announces ("started" carrying the records after
// "&stats=", then "stopped") for a fixed marker torrent. Process-wide: one
// record list, one tracker URL, one peer ID. Callers serialise their calls.
#pragma once

#include <cstdint>
#include <string>

namespace ReportV2 {

// Copies the texts (each cut to 1023 characters), picks the tracker by the
// locale unless one is set, and marks the channel initialised.
void Init(const char* app, const char* version, const char* locale);
// Wins over any locale's tracker.
void SetTrackerUrl(const char* url);
// Empty when no tracker is chosen.
std::string GetTrackerUrl();
bool IsInitialised();

// Replaces a record of that key, which then moves to the end.
void SetInt(const char* key, int32_t value);
void Remove(const char* key);

// The records after the prefix; nothing while not initialised. Blocks
// until both announces have ended (about two seconds at most).
void Send();

// The texts the functions above announce, and the announce URLs (tests).
std::string RecordsText();
std::string AnnounceUrl(const std::string& text, bool started);
// The tracker for a locale, empty outside the table.
std::string TrackerForLocale(const char* locale);

}  // namespace ReportV2
