// The machine zone's abbreviations: rows of the generated CLDR table, and the capital-letter
// fallback for zones it does not know.
#include "platform/windows/zone_names.hpp"

#include <gtest/gtest.h>

#include "platform/windows/zone_abbreviations.hpp"

namespace {

using platform::windows::zone_names;

TEST(WindowsZoneNames, KnownZonesByKeyName) {
  const struct {
    const wchar_t* key;
    const char* standard;
    const char* daylight;
  } cases[] = {
      {L"Pacific Standard Time", "PST", "PDT"},
      {L"W. Europe Standard Time", "CET", "CEST"},
      {L"Central Europe Standard Time", "CET", "CEST"},  // Wine's pick for Europe/Berlin
      {L"India Standard Time", "IST", "IST"},
      {L"Newfoundland Standard Time", "NST", "NDT"},
      {L"Arabian Standard Time", "+04", "+04"},  // the IANA zone has no letters
      {L"UTC", "UTC", "UTC"},
      {L"Greenwich Standard Time", "GMT", "GMT"},
      {L"GMT Standard Time", "GMT", "BST"},
      {L"AUS Eastern Standard Time", "AEST", "AEDT"},
      {L"Russian Standard Time", "MSK", "MSD"},   // daylight time until 2010
      {L"Morocco Standard Time", "+00", "+01"},   // Windows' daylight is the larger offset
      {L"pacific standard TIME", "PST", "PDT"},   // key names ignore case, as the registry does
  };
  for (const auto& c : cases) {
    // The zone's own names play no part once the key is known (they may be in any language).
    const auto names = zone_names(c.key, L"Mitteleurop\u00E4ische Zeit", L"Sommerzeit");
    EXPECT_EQ(names.standard, c.standard) << c.key;
    EXPECT_EQ(names.daylight, c.daylight) << c.key;
  }
}

TEST(WindowsZoneNames, UnknownZoneTakesCapitalLetters) {
  const struct {
    const wchar_t* key;
    const wchar_t* standard_name;
    const wchar_t* daylight_name;
    const char* standard;
    const char* daylight;
  } cases[] = {
      {L"Atlantis Standard Time", L"Atlantis Standard Time", L"Atlantis Summer Time", "AST",
       "AST"},
      {L"", L"Pacific Standard Time", L"Pacific Daylight Time", "PST", "PDT"},
      {L"Nowhere", L"\u00C9t\u00E9 de l'Ouest (UTC+3)", L"", "OUTC", ""},  // É is not A to Z
      {L"Nowhere", L"lower case only", L"zeit", "", ""},
      {L"Pacific Standard Time\u00E4", L"X Y", L"Z", "XY", "Z"},  // not ASCII: not a key
  };
  for (const auto& c : cases) {
    const auto names = zone_names(c.key, c.standard_name, c.daylight_name);
    EXPECT_EQ(names.standard, c.standard) << c.key;
    EXPECT_EQ(names.daylight, c.daylight) << c.key;
  }
}

TEST(WindowsZoneNames, TableLookup) {
  const auto* row = platform::windows::find_zone_abbreviations("Tokyo Standard Time");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->key_name, "Tokyo Standard Time");
  EXPECT_EQ(row->standard, "JST");
  EXPECT_EQ(row->daylight, "JST");
  EXPECT_EQ(platform::windows::find_zone_abbreviations("Tokyo Standard Tim"), nullptr);
  EXPECT_EQ(platform::windows::find_zone_abbreviations(""), nullptr);
}

}  // namespace
