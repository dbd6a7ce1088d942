/*
 * Checks how byte counts become short texts with a unit, how long texts and paths are broken to a
 * pixel width, and how locale codes map to names and upper case. The size table runs under more
 * than one C locale, since only Qt's default locale may change the decimal point. Tests that set
 * the C locale or Qt's default locale put it back, because both are shared by the whole process.
 */
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLocale>

#include <clocale>
#include <cstdlib>
#include <memory>

#include "Launcher/App/Common/LocaleNames.h"
#include "Launcher/App/Common/TextFormat.h"
#include "Support/TestSupport.h"

using namespace Aurelis;

namespace {

struct SizeCase {
    std::uint64_t bytes;
    const char* text;
};
// Units step by 1000 and a number gets at least three digits, rounded up: 12345 is 12.345 thousand
// and reads 12.4KB, while 1230000 is exact and stays 1.23MB. GB is the largest unit, so
// 5000000000000 reads 5000GB, and zero is shown in KB.
const SizeCase kSizes[] = {
    {0, "0.00KB"},        {5, "5.00 Bytes"},         {500, "500 Bytes"},  {1000, "1.00KB"},
    {1024, "1.03KB"},     {12345, "12.4KB"},         {999999, "1000KB"},  {1234567, "1.24MB"},
    {123456789, "124MB"}, {4700000000ULL, "4.70GB"}, {1230000, "1.23MB"}, {5000000000000ULL, "5000GB"},
};

void ExpectSizeTable(const char* where) {
    for (const SizeCase& c : kSizes)
        EXPECT_EQ(FormatByteSize(c.bytes).toStdString(), c.text) << where << " " << c.bytes;
}

// Font metrics need a GUI application; the other tests of this program make
// their own application objects, so each wrapping test has its own.
class TextWrapping : public testing::Test {
protected:
    void SetUp() override {
        // Set before the application object is made, which picks the platform; the last argument 0
        // keeps a platform already chosen in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        m_app = std::make_unique<QGuiApplication>(m_argc, m_argv);
    }

    // QGuiApplication holds m_argc by reference and uses the m_argv pointers, so they are declared
    // before m_app and destroyed after it.
    int m_argc = 1;
    char m_name[8] = "test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QGuiApplication> m_app;
};

}  // namespace

// Qt's offscreen platform keeps its screen until the process ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:QScreen::QScreen\nleak:QPlatformScreen\n";
}
// The suppressions are expected; listing them on every run (the test list
// is read by running the program) only hides real output.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

TEST(TextFormat, SizeUnitsAndDigits) {
    struct Unit {
        std::uint64_t bytes;
        int unit;
    } units[] = {{0, 1}, {999, 0}, {1000, 1}, {999999, 1}, {1000000, 2}, {999999999999ULL, 3}};
    for (const Unit& u : units) EXPECT_EQ(ChooseSizeUnit(u.bytes), u.unit) << u.bytes;
    EXPECT_EQ(FormatScaledNumber(0, 1, true, 3), "--");
    EXPECT_EQ(FormatScaledNumber(0, 1, false, 3), "0.00");
    EXPECT_EQ(FormatScaledNumber(500, 1, false, 3), "0.50");
    EXPECT_EQ(FormatScaledNumber(42, 0, false, 3), "42.0");
    EXPECT_EQ(FormatScaledNumber(123456, 1, false, 3), "124");
    // A number too large for a 32-bit int is held at that type's maximum.
    EXPECT_EQ(FormatScaledNumber(~0ULL, 0, false, 3), "2147483647");
    EXPECT_EQ(GetSizeUnitName(4), "");
    EXPECT_EQ(GetSizeUnitName(-1), "");
    ExpectSizeTable("default");
}

TEST(TextFormat, TheSizeTableReadsTheSameWhateverTheCLocale) {
    TestSupport::TempDir locales;
    const std::string make = "localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8") + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "no German locale can be made here";
    // The C library looks for the freshly made locale in this folder, so the variable must be set
    // before setlocale is called.
    TestSupport::ScopedEnv path("LOCPATH", locales.Path().c_str());
    for (const char* name : {"C", "de_DE.UTF-8"}) {
        ASSERT_NE(std::setlocale(LC_ALL, name), nullptr) << name;
        ExpectSizeTable(name);
    }
    std::setlocale(LC_ALL, "C");
}

TEST(TextFormat, TheNumberTakesTheDefaultLocalesDecimalPoint) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(FormatByteSize(1500000), "1,50MB");
    QLocale::setDefault(QLocale::c());
}

TEST_F(TextWrapping, LongPathsBreakAfterSeparators) {
    const QFontMetrics metrics(QFont("DejaVu Sans", 10));
    const QString path = "/usr/share/games/tarnwell/realm-of-embers/data/textures";
    const int width = metrics.horizontalAdvance("/realm-of-embers/data/");
    const QString broken = BreakLongPaths("Install to " + path, metrics, width);
    // Breaks are added spaces, so with spaces removed from both sides the text must be unchanged.
    EXPECT_EQ(QString(broken).remove(' '), QString("Installto" + path).remove(' '));
    for (const QString& part : broken.split(' '))
        EXPECT_LT(metrics.horizontalAdvance(part), width) << part.toStdString();
    EXPECT_TRUE(broken.contains("/ "));
    EXPECT_EQ(BreakLongPaths("short", metrics, width), "short");
    // Without a separator there is nowhere to break, so a word far wider than 5 pixels stays
    // whole.
    EXPECT_EQ(BreakLongPaths("nofolders-at-all-in-this-long-word", metrics, 5), "nofolders-at-all-in-this-long-word");
    EXPECT_EQ(BreakLongPaths("trailing/", metrics, 5), "trailing/");
    EXPECT_EQ(BreakLongPaths("a/b/c", metrics, 0).remove(' '), "a/b/c");
}

TEST_F(TextWrapping, KeepsEveryWordAndFitsTheWidth) {
    const QFontMetrics metrics(QFont("DejaVu Sans", 10));
    const QString text = "The game is installed and ready to play as soon as the launcher has checked for updates";
    // A third of the full length plus 20 pixels leaves room for uneven words on three lines.
    const int width = metrics.horizontalAdvance(text) / 3 + 20;
    for (const QString& wrapped : {WrapLinesEvenly(text, metrics, width), WrapTextAtSpaces(text, metrics, width)}) {
        // Each break replaces exactly one space, so turning the breaks back gives the text.
        EXPECT_EQ(QString(wrapped).replace('\n', ' '), text);
        for (const QString& line : wrapped.split('\n'))
            EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
    }
    // Even lines: none far shorter than the others.
    const QStringList even = WrapLinesEvenly(text, metrics, width).split('\n');
    EXPECT_EQ(even.size(), 3);
    for (const QString& line : even) EXPECT_GT(metrics.horizontalAdvance(line), width / 2) << line.toStdString();

    EXPECT_EQ(WrapLinesEvenly("fits\n\nalso fits", metrics, 1000), "fits\n\nalso fits");
    EXPECT_EQ(WrapTextAtSpaces("fits", metrics, 1000), "fits");
    // With no usable width the even wrapping returns the text as it is; the other may still break
    // it but loses no word.
    for (int none : {0, -5}) {
        EXPECT_EQ(WrapLinesEvenly(text, metrics, none), text);
        EXPECT_EQ(QString(WrapTextAtSpaces(text, metrics, none)).replace('\n', ' '), text);
    }
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    // Under a Chinese default locale the even wrapping leaves the text alone, although it is wider
    // than the width.
    EXPECT_EQ(WrapLinesEvenly(text, metrics, width), text);
    QLocale::setDefault(QLocale::c());
}

TEST(LocaleNames, CodesAndDisplayNames) {
    EXPECT_EQ(ToQtLocaleName("en_US"), "en_US");
    EXPECT_EQ(ToQtLocaleName("enUS"), "en_US");
    EXPECT_EQ(ToQtLocaleName("zhTW"), "zh_TW");
    EXPECT_EQ(ToQtLocaleName("de"), "de_");
    struct Case {
        const char* code;
        const char* name;
    } cases[] = {
        {"enCN", "简体中文(英文语音)"},
        {"enTW", "繁體中文(英文語音)"},
        {"enUS", "English (United States)"},
        {"esMX", "Español (América Latina)"},
        {"plPL", "Polish"},
        {"trTR", "Turkish"},
        {"koKR", "한국어"},
        {"zhTW", "繁體中文"},
        {"jaJP", "Unsupported Locale Code"},
    };
    for (const Case& c : cases) {
        const QString code = QString::fromLatin1(c.code);
        // Both codes pair an English locale with a Chinese display name, so the name must come
        // from the code and not from the QLocale.
        const QString qtName = code == "enCN" || code == "enTW" ? "en_US" : ToQtLocaleName(code);
        EXPECT_EQ(GetLocaleDisplayName(QLocale(qtName), code), QString::fromUtf8(c.name)) << c.code;
    }
}

TEST(LocaleNames, TurkishUpperCaseKeepsTheDotOfI) {
    EXPECT_EQ(ToUpperForLocale("indir", "trTR"), QString::fromUtf8("İNDİR"));
    EXPECT_EQ(ToUpperForLocale("indir", "enUS"), "INDIR");
    // The dotless letter upper-cases to a plain I, so only the dotted one needs the Turkish rule.
    EXPECT_EQ(ToUpperForLocale(QString::fromUtf8("ı"), "trTR"), QString::fromUtf8("ı").toUpper());
}
