// Abbreviations for the machine's zone: the CLDR table first, the zone's own names second.
#include "platform/windows/zone_names.hpp"

#include "platform/windows/zone_abbreviations.hpp"

namespace platform::windows {
namespace {

std::string capital_letters(std::wstring_view name) {
  std::string letters;
  for (wchar_t c : name) {
    if (c >= L'A' && c <= L'Z') letters += static_cast<char>(c);
  }
  return letters;
}

// Key names are ASCII; anything else cannot be in the table.
std::string ascii_of(std::wstring_view text) {
  std::string ascii;
  for (wchar_t c : text) {
    if (c <= 0 || c >= 0x80) return {};
    ascii += static_cast<char>(c);
  }
  return ascii;
}

}  // namespace

ZoneNames zone_names(std::wstring_view key_name, std::wstring_view standard_name,
                     std::wstring_view daylight_name) {
  const std::string key = ascii_of(key_name);
  if (!key.empty()) {
    if (const ZoneAbbreviations* found = find_zone_abbreviations(key)) {
      return {std::string(found->standard), std::string(found->daylight)};
    }
  }
  return {capital_letters(standard_name), capital_letters(daylight_name)};
}

}  // namespace platform::windows
