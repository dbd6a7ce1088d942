/*
 * Keeps strings in an INI file through QSettings, opened anew on each call so that no settings
 * object is shared, and makes random UUID text.
 */
#include "FaultReporter/Locale/Preferences.h"

#include <sys/random.h>

#include <QSettings>
#include <cstdio>
#include <cstring>
#include <string>

#include "FaultReporter/Report/Settings.h"

namespace FaultReporter {
namespace {

// Zero means no number: "name" with 0 stays "name", and with 2 becomes "name/2".
QString Key(const char* name, unsigned number) {
    return number ? QString::asprintf("%s/%u", name, number) : QString::fromUtf8(name);
}

}  // namespace

bool RegistryRetrieveString(const char* name, char* buffer, std::size_t* length, unsigned number) {
    QSettings settings(QString::fromStdString(Settings().preferencesFile), QSettings::IniFormat);
    QString key = Key(name, number);
    if (!settings.contains(key)) return false;
    QByteArray value = settings.value(key).toString().toUtf8();
    std::size_t needed = static_cast<std::size_t>(value.size()) + 1;
    // A call with a null buffer and a length falls through to report the size needed, so a caller
    // can ask first and allocate after.
    if (buffer && length && *length >= needed) {
        std::memcpy(buffer, value.constData(), needed);
        return true;
    }
    if (length) *length = needed;
    return false;
}

bool RegistryStoreString(const char* name, const char* text, unsigned number) {
    QSettings settings(QString::fromStdString(Settings().preferencesFile), QSettings::IniFormat);
    settings.setValue(Key(name, number), QString::fromUtf8(text ? text : ""));
    // Writes the file now, so that status() reflects the write itself.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

void GenerateUUIDString(char* buffer, std::size_t size) {
    if (!buffer || size <= 36) return;
    unsigned char b[16];
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the rest is
    // requested again.
    while (got < sizeof b) {
        ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    // Only the high half changes: 0xAB becomes 0x4B.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant 1
    std::snprintf(buffer, size, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

}  // namespace FaultReporter
