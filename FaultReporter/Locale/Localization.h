// The reporter's texts: the table "TarnwellError" of the bundle's
// localisations (<name>.lproj/TarnwellError.strings in its resources), a
// language forced from the command line, and "@{KEY}" expansion.
#pragma once

#include <string>
#include <vector>

#include "FaultReporter/Report/Str.h"

namespace FaultReporter {

enum STRING_ID {
    kAppTitle,
    kDefaultMessage,
    kDefaultPrompt,
    kCloseButtonName,
    kCloseButtonTooltip,
    kReopenButtonName,
    kReopenButtonTooltip,
    kRepairButtonName,
    kRepairButtonTooltip,
    kSendCheckboxName,
    kSendCheckboxTooltip,
    kUuidDescription,
    kSendFailedDialogTitle,
    kSendFailedDialogText,
    kOkButtonName,
    kCancelButtonName,
    kSendButtonName,
    kDoneButtonName,
    kQuitButtonName,
    kRetryButtonName,
    kStringIdCount
};

const char* StringKey(STRING_ID id);

// Where the localisations are (the bundle's resources unless set). A forced
// language was matched against the old folder's, so it is dropped.
void SetResourcesFolder(const std::string& folder);
// The bundle's localisations, in the bundle's (name) order.
std::vector<std::string> Localizations();

// Forces the language from a code such as "deDE"; nothing changes when no
// localisation matches.
void SetLocale(const char* code);

// The localised text of a key (the forced language first, then the
// language the system prefers, then the development language, then the key).
std::string LocalizedString(const std::string& key);
void GetString(CStr& out, STRING_ID id);
std::string GetString(STRING_ID id);
// Replaces every "@{KEY}" by its localised text, itself expanded; a key
// inside its own expansion stays as written.
std::string ExpandLocalizedString(const std::string& text);

}  // namespace FaultReporter
