#include <QUrl>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Launcher/Ui/Support/UiContext.h"
#include "Launcher/Ui/Support/UiText.h"
#include "Support/TestSupport.h"

TEST(UiText, TurkishUpperCaseKeepsTheDotOfI) {
    Aurelis::CurrentUiContext().selectedLocale = QStringLiteral("trTR");
    EXPECT_EQ(Aurelis::UpperCaseForLocale(QStringLiteral("indir")), QString::fromUtf8("İNDİR"));
    Aurelis::CurrentUiContext().selectedLocale = QStringLiteral("enUS");
    EXPECT_EQ(Aurelis::UpperCaseForLocale(QStringLiteral("indir")), QStringLiteral("INDIR"));
}

// The opener gets the URL as its one argument; other schemes never reach it.
TEST(UiText, OnlyWebAndMailLinksReachTheOpener) {
    TestSupport::TempDir dir;
    const std::string tool = dir / "opener.sh";
    const std::string record = dir / "opened.txt";
    {
        std::ofstream script(tool);
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record << "'; done\n";
    }
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    TestSupport::ScopedEnv opener("TARNWELL_OPEN_URL_TOOL", tool.c_str());

    EXPECT_TRUE(Aurelis::OpenExternalUrl(QUrl(QStringLiteral("https://example.test/a b?x=1;y"))));
    EXPECT_TRUE(Aurelis::OpenExternalUrl(QUrl(QStringLiteral("mailto:help@example.test"))));
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "qrc:/Prompt.ui", "smb://host/share",
                                "-http://x"})
        EXPECT_FALSE(Aurelis::OpenExternalUrl(QUrl(QString::fromLatin1(refused)))) << refused;
    EXPECT_EQ(TestSupport::ReadText(record), "https://example.test/a%20b?x=1;y\nmailto:help@example.test\n");
}
