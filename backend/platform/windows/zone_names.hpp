// The abbreviations the machine's Windows time zone shows in standard and in daylight time.
#pragma once

#include <string>
#include <string_view>

namespace platform::windows {

struct ZoneNames {
  std::string standard;
  std::string daylight;
};

// By the English key name (TimeZoneKeyName) where the CLDR table knows it; otherwise the
// capital letters A to Z of the zone's own standard and daylight names, in order, which can
// leave an abbreviation empty.
ZoneNames zone_names(std::wstring_view key_name, std::wstring_view standard_name,
                     std::wstring_view daylight_name);

}  // namespace platform::windows
