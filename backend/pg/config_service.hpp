// Reads PostgreSQL's connection service file: "[name]" sections of "key=value" lines, with
// '#' comments and blank lines, each section the settings of one named service.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace pg {

struct ServiceSection {
  std::string name;
  // Keys and values with the blanks around them trimmed, in the order written, repeats
  // included (the first of a key is the one that counts).
  std::vector<std::pair<std::string, std::string>> settings;
};

// Every section of the file, in the order written. Lines are trimmed of blanks on both sides
// (a CR before the line feed included); empty lines and lines whose first character is '#'
// are skipped. Any other line is a section head "[name]" (the name taken as written, not
// empty) or "key=value" (split at the first '=', the key not empty) after a section head.
// Anything else, or a NUL byte, makes the file malformed: the error is "line %d: <reason>".
platform::Result<std::vector<ServiceSection>> parse_service_file(std::string_view contents);

// The settings of the first section called `name`, each key once (its first value), in the
// order first written; nothing when the file has no such section.
std::optional<std::vector<std::pair<std::string, std::string>>> find_service(
    const std::vector<ServiceSection>& sections, std::string_view name);

}  // namespace pg
