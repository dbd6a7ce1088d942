/*
 * Answers questions about the process's arguments, and works out the run mode from them and the
 * start-up locale from a product code or the system. Each option lookup scans the argument list
 * afresh and needs a QCoreApplication to exist, while the run mode is decided once and kept. The
 * relaunch flag and the answered game code are plain shared values that callers change in place.
 */
#include "Launcher/App/Common/CommandLine.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

namespace Aurelis {

namespace {

// The first argument that is the option, and its match.
QRegularExpressionMatch FindOption(const std::string& name, bool withValue) {
    const QString escaped = QRegularExpression::escape(QString::fromStdString(name));
    // Without a value the pattern is a mere prefix, so "install" is also found in "--installer";
    // with a value the "=" is required.
    const QRegularExpression pattern(
        withValue ? "^--" + escaped + "=(.*)$" : "^--" + escaped + "=?.*$",
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    for (const QString& argument : QCoreApplication::arguments()) {
        QRegularExpressionMatch match = pattern.match(argument);
        if (match.hasMatch()) return match;
    }
    return QRegularExpressionMatch();
}

int g_runMode = 0;

}  // namespace

bool HasOption(const std::string& name) { return FindOption(name, false).hasMatch(); }

std::string GetOptionValue(const std::string& name, const char* defaultValue) {
    std::string value = defaultValue ? defaultValue : "";
    const QRegularExpressionMatch match = FindOption(name, true);
    if (match.hasMatch()) value = match.captured(1).toUtf8().constData();
    const std::size_t quote = value.find('"');
    // Text from the first quote on is dropped, also from the default: abc"x gives abc.
    if (quote != std::string::npos) value.erase(quote);
    return value;
}

QString GetSystemFallbackLocale() {
    const QByteArray name = QLocale::system().name().toLatin1();
    return QString::fromLatin1(name.constData());  // cut at a NUL, as a C text would be
}

std::string StartupLocaleForGame(const std::string& game) {
    static const char* const kShown[] = {"deDE", "enGB", "enSG", "enUS", "esES", "esMX", "frFR", "itIT", "koKR",
                                         "plPL", "ptBR", "ptPT", "ruRU", "trTR", "zhCN", "zhTW", "enCN", "enTW"};
    std::string locale = GetSystemFallbackLocale().toStdString();
    if (locale.size() > 2) locale.erase(2, 1);
    if (game.size() <= 4) return locale;
    // "roe_enus" gives "en" plus the upper-cased "us", so "enUS"; a tail not listed falls back to
    // the system locale.
    std::string tail =
        game.substr(game.size() - 4, 2) + QString::fromStdString(game.substr(game.size() - 2)).toUpper().toStdString();
    for (const char* shown : kShown) {
        if (tail == shown) return tail;
    }
    return locale;
}

ApplicationMode GetRunMode() {
    // Zero means not yet decided; both modes are non-zero.
    if (g_runMode == 0) g_runMode = HasOption("install") ? Installer : Launcher;
    return static_cast<ApplicationMode>(g_runMode);
}

QString& RunningInstanceGame() {
    static QString game;
    return game;
}

}  // namespace Aurelis

unsigned char* GetRelaunchFlag() {
    static unsigned char flag = 0;
    return &flag;
}

void SetRelaunchFlag(unsigned char value) { *GetRelaunchFlag() = value; }
