// The launcher's four-letter locale codes ("enUS") as Qt locale names and as
// the names shown in language lists, and upper-casing that keeps the
// Turkish dotted capital I.
#pragma once

#include <QString>

#include <string>

class QLocale;

namespace Aurelis {

QString ToQtLocaleName(const QString& code);
QString GetLocaleDisplayName(const QLocale& locale, const QString& code);
// Under the locale code "trTR" every "i" becomes U+0130 first.
QString ToUpperForLocale(const QString& text, const std::string& localeCode);

}  // namespace Aurelis
