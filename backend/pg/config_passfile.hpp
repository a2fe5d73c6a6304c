// Looks a password up in the text of a PostgreSQL password file
// (lines of hostname:port:database:username:password).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pg {

struct PassfileKey {
  std::string_view host;
  std::string_view port;  // decimal text
  std::string_view database;
  std::string_view user;
};

// The password of the first line that matches, or nothing. Lines that cannot be read are
// passed over.
std::optional<std::string> find_passfile_password(std::string_view contents,
                                                  const PassfileKey& key);

}  // namespace pg
