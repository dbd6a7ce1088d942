/*
 * Pins the texts shown to users: sizes, rates, download errors, addresses and the table of
 * translations behind them. The formatting functions take no locale; they use the process-wide
 * one, so a test checks the English texts first and then switches with a ScopedLocale, whose
 * destructor resets the locale for the next test. The last test walks the raw table and checks its
 * layout and the placeholders of each translation.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Agent/Service/Text/StatusText.h"

using namespace Agent;

namespace {

// Selects a locale of the process's table for one scope.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* name) { LocalizedStatusText().SetLocale(name); }
    ~ScopedLocale() { LocalizedStatusText().ResetLocale(); }
};

// The printf conversions of a text, in order ("%d", "%s", ...).
std::vector<std::string> Conversions(const char* text) {
    std::vector<std::string> found;
    // Going on two characters after each hit keeps the second sign of "%%" from starting a
    // conversion: "50%% of %d" gives only "%d". Just one character after the sign is kept, so
    // "%.2f" would count as "%.".
    for (const char* p = std::strchr(text, '%'); p; p = std::strchr(p + 2, '%')) {
        // A lone percent sign at the end has only the terminator after it; searching from p + 2
        // would read past the string.
        if (!p[1]) break;
        if (p[1] != '%') found.push_back(std::string(p, 2));
    }
    return found;
}

}  // namespace

TEST(StatusText, ByteSizesInTwoLocales) {
    // Scaled values keep three digits and are cut, not rounded: 123456789 / 1048576 is 117.7 and
    // shows as 117 MB, 12641 / 1024 is 12.34 and shows as 12.3 KB. Plain bytes end at 1023, and 5
    // << 40 is still given in GB. The flag matters for zero, which becomes dashes or "0.00 KB".
    const struct {
        uint64_t size;
        bool dashes;
        const char* enUS;
        const char* deDE;
    } cases[] = {
        {0, true, "--", "--"},
        {0, false, "0.00 KB", "0,00 KB"},
        {1023, false, "1023 bytes", "1023 Bytes"},
        {1024, false, "1.00 KB", "1,00 KB"},
        {1536, false, "1.50 KB", "1,50 KB"},
        {12641, false, "12.3 KB", "12,3 KB"},
        {123456789, false, "117 MB", "117 MB"},
        {5ULL << 40, false, "5120 GB", "5120 GB"},
        {3ULL << 30, true, "3.00 GB", "3,00 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.enUS, FormatByteSize(c.size, c.dashes)) << c.size;
    ScopedLocale german("deDE");
    for (const auto& c : cases) EXPECT_EQ(c.deDE, FormatByteSize(c.size, c.dashes)) << c.size;
}

TEST(StatusText, TransferRatesInTwoLocales) {
    EXPECT_EQ("12.50 KB/s", FormatTransferRate(12800));
    // Exactly 1048576 still counts as KB; MB starts one byte above it. A negative rate is scaled
    // by its magnitude and keeps its sign.
    EXPECT_EQ("1024.00 KB/s", FormatTransferRate(1048576));
    EXPECT_EQ("1.00 MB/s", FormatTransferRate(1048577));
    EXPECT_EQ("-2.00 KB/s", FormatTransferRate(-2048));

    ScopedLocale german("German");
    EXPECT_EQ("12,50 KB/s", FormatTransferRate(12800));
}

TEST(StatusText, DownloadErrors) {
    // For code 5 the detail picks the text: 128 and 6 report a full disk, the others shown give an
    // I/O error with the number. 0x100000005 prints as 5, so only the low 32 bits reach the text.
    // Codes without a text of their own, such as 9 and -3, are named in the unknown error.
    const struct {
        int32_t code;
        int64_t detail;
        const char* text;
    } cases[] = {
        {0, 0, "No error!?!?"},
        {1, 0, "Invalid torrent file."},
        {2, 1536, "Insufficient space, please free up additional space."},
        {3, 0, "Could not connect to tracker!"},
        {4, 0, "Could not initialize storage. You may not have permission to write to the destination path."},
        {5, 128,
         "There is not enough disk space to complete the download. Please make additional space available "
         "on your hard disk and try again."},
        {5, 6,
         "There is not enough disk space to complete the download. Please make additional space available on "
         "your hard disk and try again."},
        {5, 13, "An I/O error has occurred. (13)"},
        {5, 0x100000005LL, "An I/O error has occurred. (5)"},
        {6, 0, "Another copy of the Tarnwell Downloader is already downloading that file to that location."},
        {7, 0, "This download is not authorized."},
        {8, 0, "This download requires administrator rights.  Please use an administrator account and try again."},
        {9, 0, "An unknown error has occurred:9"},
        {10, 0,
         "Could not write storage. You may not have permission to write to the destination path. Please "
         "check if another application is running."},
        {-3, 0, "An unknown error has occurred:-3"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, DownloadErrorText(c.code, c.detail)) << c.code;

    ScopedLocale german("deDE");
    EXPECT_EQ("Ein E/A-Fehler ist aufgetreten. (13)", DownloadErrorText(5, 13));
}

TEST(StatusText, LookupsAddressesHashesAndPrintableText) {
    EXPECT_EQ("{NoSuchKey}", LookupStatusText("NoSuchKey"));
    EXPECT_EQ("Download Hash: 0a1b", FormatStatusText("DownloadHashInfo", "0a1b"));
    // The label and 2000 characters would make 2015; the result is cut to 1023.
    EXPECT_EQ(1023u, FormatStatusText("DownloadHashInfo", std::string(2000, 'h').c_str()).size());
    // The string is six characters long with a NUL inside, and the result ends at that NUL.
    EXPECT_EQ("1.5", LocalizeDecimalPoint(std::string("1.5\0.7", 6)));

    // The flag has opposite senses: true adds the label in HashInfoText, but leaves it out in the
    // two address functions.
    EXPECT_EQ("Download Hash: abc", HashInfoText("abc", true));
    EXPECT_EQ("abc", HashInfoText("abc", false));
    EXPECT_EQ("Public Address: 192.0.2.7", PublicAddressText("192.0.2.7", false));
    EXPECT_EQ(std::string(31, 'a'), PublicAddressText(std::string(40, 'a').c_str(), true));
    EXPECT_EQ("", PublicAddressText(nullptr, true));
    EXPECT_EQ("10.0.0.1:6881", LocalAddressText("10.0.0.1", 6881, true));
    EXPECT_EQ("Local Address: 10.0.0.1:6881", LocalAddressText("10.0.0.1", 6881, false));
    // Without an address the port is dropped too, and only the label remains.
    EXPECT_EQ("Local Address: ", LocalAddressText(nullptr, 6881, false));

    const char bytes[] = "a\"b:c\xe9\n~";
    // Unprintable bytes turn into hex without padding, so the newline is a single "a", and the
    // byte 0xe9 appears sign-extended. With the flag set, the quote, the colon and the punctuation
    // tested below become hex as well.
    EXPECT_EQ("a\"b:cffffffffffffffe9a~", MakePrintableText(bytes, sizeof(bytes) - 1, false));
    EXPECT_EQ("a22b3acffffffffffffffe9a~", MakePrintableText(bytes, sizeof(bytes) - 1, true));
    EXPECT_EQ("*/<>?\\|", MakePrintableText("*/<>?\\|", 7, false));
    EXPECT_EQ("2a2f3c3e3f5c7c", MakePrintableText("*/<>?\\|", 7, true));
    EXPECT_EQ("0", MakePrintableText("\0", 1, true));
}

TEST(StatusText, TableHoldsEveryKeyWithMatchingPlaceholders) {
    std::set<std::string> keys;
    size_t entries = 0;
    // An entry is one packed run of NUL-terminated strings: the key, then 16 texts with enUS
    // first. An entry that starts with an empty string ends the table.
    for (const char* const* entry = StatusTextEntries(); **entry; ++entry, ++entries) {
        const char* key = *entry;
        EXPECT_TRUE(keys.insert(key).second) << "duplicate " << key;
        const char* enUS = key + std::strlen(key) + 1;
        const char* text = enUS;
        for (int column = 0; column < 16; ++column) {
            ASSERT_NE('\0', *text) << key << " column " << column;
            // Callers pass the same arguments whatever the locale, so a translation must have the
            // same conversions in the same order, or printf would read an argument as the wrong
            // type.
            EXPECT_EQ(Conversions(enUS), Conversions(text)) << key << " column " << column;
            if (column == 1) {
                EXPECT_STREQ(enUS, text) << key << ": csCZ holds the English text";
            }
            text += std::strlen(text) + 1;
        }
    }
    // Adding or removing a key means changing this count as well.
    EXPECT_EQ(238u, entries);
    for (const char* key : {"AboutXHours", "Bytes", "RoETitle", "AVClass", "NDMTitle", "UnitsPerSecond"})
        EXPECT_EQ(1u, keys.count(key)) << key;
}
