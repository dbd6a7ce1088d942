/*
 * Converts four-letter locale codes to Qt's form, finds the name shown for a locale in a fixed
 * list, and upper-cases text with a special case for Turkish.
 */
#include "Launcher/App/Common/LocaleNames.h"

#include <QLocale>

namespace Aurelis {

QString ToQtLocaleName(const QString& code) {
    if (code.contains('_')) return code;
    // "enUS" becomes "en_US"; characters after the fourth are dropped.
    return code.left(2) + '_' + code.mid(2, 2);
}

QString GetLocaleDisplayName(const QLocale& locale, const QString& code) {
    static const struct {
        const char* name;
        const char* display;
    } kNames[] = {
        {"de_DE", "Deutsch"},
        {"en_GB", "English (United Kingdom)"},
        {"en_SG", "English (Singapore)"},
        {"en_US", "English (United States)"},
        {"es_ES", "Español (España)"},
        {"es_MX", "Español (América Latina)"},
        {"fr_FR", "Français"},
        {"it_IT", "Italiano"},
        {"ko_KR", "한국어"},
        {"pl_PL", "Polish"},
        {"pt_BR", "Português (Brasil)"},
        {"pt_PT", "Português (Portugal)"},
        {"ru_RU", "Русский"},
        {"tr_TR", "Turkish"},
        {"zh_CN", "简体中文"},
        {"zh_TW", "繁體中文"},
    };
    for (const auto& entry : kNames) {
        // Locales are compared as QLocale objects, not as text, so any spelling that Qt resolves
        // to the same locale matches.
        if (locale != QLocale(QString::fromLatin1(entry.name))) continue;
        // The Chinese editions with English speech run under en_US.
        if (qstrcmp(entry.name, "en_US") == 0 && code == "enCN") return QString::fromUtf8("简体中文(英文语音)");
        if (qstrcmp(entry.name, "en_US") == 0 && code == "enTW") return QString::fromUtf8("繁體中文(英文語音)");
        return QString::fromUtf8(entry.display);
    }
    return QStringLiteral("Unsupported Locale Code");
}

QString ToUpperForLocale(const QString& text, const std::string& localeCode) {
    QString copy = text;
    // toUpper() ignores the locale and would turn "i" into a plain "I"; U+0130 is already upper
    // case and passes through unchanged.
    if (localeCode == "trTR") copy.replace('i', QChar(0x0130));
    return copy.toUpper();
}

}  // namespace Aurelis
