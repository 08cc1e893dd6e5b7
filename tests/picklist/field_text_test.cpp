// The chosen text in the character set of the locale, which the host's text
// field reads its value in.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "picklist/field_text.hpp"

namespace pl = davo::picklist;

namespace {

// Empty when the process is now in `locale`, else why it cannot be.
std::string use_locale(const char* locale) {
    if (std::setlocale(LC_ALL, locale)) return "";
    return std::string("locale ") + locale + " is in neither the system nor LOCPATH " + DAVO_LOCPATH;
}

constexpr const char* kMueller = "M\xFCller GmbH (\xDC/\xDF)";

struct FieldCase {
    const char* what;
    const char* locale;
    std::string latin1;
    std::string expected;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.what; }

class FieldText : public ::testing::TestWithParam<FieldCase> {
protected:
    // The test locales that are not the system's are built into the
    // fixture's folder.
    static void SetUpTestSuite() { setenv("LOCPATH", DAVO_LOCPATH, 1); }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(FieldText, IsInTheCharacterSetOfTheLocale) {
    const FieldCase& c = GetParam();
    if (std::string why = use_locale(c.locale); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(pl::field_text(c.latin1), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, FieldText,
    ::testing::Values(
        // The toolkit takes the bytes as they come.
        FieldCase{"C: as it is", "C", kMueller, kMueller},
        FieldCase{"POSIX: as it is", "POSIX", "\xA0\xFF\x80", "\xA0\xFF\x80"},
        FieldCase{"Latin-1: as it is", "en_US.ISO-8859-1", kMueller, kMueller},
        FieldCase{"UTF-8: two bytes a letter", "C.UTF-8", kMueller, "M\xC3\xBCller GmbH (\xC3\x9C/\xC3\x9F)"},
        FieldCase{"UTF-8: empty", "C.UTF-8", "", ""},
        FieldCase{"UTF-8: ASCII as it is", "C.UTF-8", "IRQ 5", "IRQ 5"},
        FieldCase{"EUC-JP: JIS X 0212 letters", "ja_JP.EUC-JP", kMueller, "M\x8F\xAB\xE4ller GmbH (\x8F\xAA\xE4/\x8F\xA9\xCE)"},
        // KOI8-R has the copyright sign but none of the German letters.
        FieldCase{"KOI8-R: letters it lacks", "ru_RU.KOI8-R", kMueller, "M?ller GmbH (?/?)"},
        FieldCase{"KOI8-R: a sign it has", "ru_RU.KOI8-R", "\xA9 \xFC\xFC.", "\xBF ??."},
        // No converter to the locale's character set: better the bytes
        // than no text.
        FieldCase{"no converter: as it is", "zz_ZZ", kMueller, kMueller}));

// Every character of ISO 8859-1 is one of Unicode's first 256; UTF-8 writes
// those from 0x80 in two bytes.
TEST_F(FieldText, EveryLatin1CharacterReachesUtf8) {
    if (std::string why = use_locale("C.UTF-8"); !why.empty()) GTEST_SKIP() << why;
    std::string all, utf8;
    for (int b = 1; b < 256; ++b) {
        all += static_cast<char>(b);
        if (b < 0x80) {
            utf8 += static_cast<char>(b);
        } else {
            utf8 += static_cast<char>(0xC0 | (b >> 6));
            utf8 += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    EXPECT_EQ(pl::field_text(all), utf8);
}

// Longer than one pass of the converter's buffer, with a refused character
// on either side of its edges.
TEST_F(FieldText, LongTextKeepsEveryCharacter) {
    if (std::string why = use_locale("ru_RU.KOI8-R"); !why.empty()) GTEST_SKIP() << why;
    std::string text, expected;
    for (int i = 0; i < 1000; ++i) {
        text += (i % 7 == 0) ? '\xFC' : static_cast<char>('a' + i % 26);
        expected += (i % 7 == 0) ? '?' : static_cast<char>('a' + i % 26);
    }
    EXPECT_EQ(pl::field_text(text), expected);
}

}  // namespace
