// The reporter's texts: the table "TarnwellError" of the bundle's
// localisations (<name>.lproj/TarnwellError.strings in its resources), a
// language forced from the command line, and "@{KEY}" expansion.
#pragma once

#include <string>
#include <vector>

#include "FaultReporter/Report/Str.h"

namespace FaultReporter {

enum STRING_ID {
    APP_TITLE,
    DEFAULT_MESSAGE,
    DEFAULT_PROMPT,
    CLOSE_BUTTON_NAME,
    CLOSE_BUTTON_TOOLTIP,
    REOPEN_BUTTON_NAME,
    REOPEN_BUTTON_TOOLTIP,
    REPAIR_BUTTON_NAME,
    REPAIR_BUTTON_TOOLTIP,
    SEND_CHECKBOX_NAME,
    SEND_CHECKBOX_TOOLTIP,
    UUID_DESCRIPTION,
    SEND_FAILED_DIALOG_TITLE,
    SEND_FAILED_DIALOG_TEXT,
    OK_BUTTON_NAME,
    CANCEL_BUTTON_NAME,
    SEND_BUTTON_NAME,
    DONE_BUTTON_NAME,
    QUIT_BUTTON_NAME,
    RETRY_BUTTON_NAME,
    kStringIdCount
};

const char* StringKey(STRING_ID id);

// Where the localisations are (the bundle's resources unless set).
void SetResourcesFolder(const std::string& folder);
// The bundle's localisations, in the bundle's (name) order.
std::vector<std::string> Localizations();

// Forces the language from a code such as "deDE"; nothing changes when no
// localisation matches.
void SetLocale(const char* code);
// The forced localisation, or empty.
std::string Language();
void ClearForcedLanguage();

// The localised text of a key (the forced language first, then the
// language the system prefers, then the development language, then the key).
std::string LocalizedString(const std::string& key);
void GetString(CStr& out, STRING_ID id);
std::string GetString(STRING_ID id);
// Replaces every "@{KEY}" by its localised text, itself expanded; a key
// inside its own expansion stays as written.
std::string ExpandLocalizedString(const std::string& text);

}  // namespace FaultReporter
