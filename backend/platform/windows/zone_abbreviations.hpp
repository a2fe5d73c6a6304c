// The abbreviations of the IANA zone that the Unicode CLDR assigns to each Windows time zone
// (its default, territory 001), looked up by the zone's English registry key name.
#pragma once

#include <string_view>

namespace platform::windows {

struct ZoneAbbreviations {
  std::string_view key_name;  // "Pacific Standard Time"
  std::string_view standard;  // "PST"
  std::string_view daylight;  // "PDT"; the standard one again where the zone keeps no DST
};

// Nothing for a key name the table does not hold. Key names compare without regard to the
// case of ASCII letters, as the registry does.
const ZoneAbbreviations* find_zone_abbreviations(std::string_view key_name);

}  // namespace platform::windows
