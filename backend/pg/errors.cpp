// Error texts of the PostgreSQL client.
#include "pg/errors.hpp"

#include <cctype>

namespace pg {

using platform::Error;

// The code also becomes the Error's SQLSTATE, so callers can match on it without parsing the text.
Error server_error(const ServerError& error) {
  return Error{error.severity + ": " + error.message + " (SQLSTATE " + error.code + ")",
               error.code};
}

bool is_fatal(const ServerError& error) {
  constexpr std::string_view fatal = "FATAL";
  if (error.severity.size() != fatal.size()) return false;
  for (std::size_t i = 0; i < fatal.size(); ++i) {
    // ASCII case-insensitive, so "fatal" and "Fatal" count too; an extra character does not.
    if (std::toupper(static_cast<unsigned char>(error.severity[i])) != fatal[i]) return false;
  }
  return true;
}

Error no_rows() { return Error{"no rows in result set", {}}; }

Error read_error(std::size_t index, std::string_view column, const Error& cause) {
  std::string text = "can't scan into dest[" + std::to_string(index) + "]";
  // Exactly "?column?" drops the column part; any other name, even an empty one, is shown.
  if (column != "?column?") {
    text += " (col: ";
    text += column;
    text += ")";
  }
  text += ": ";
  text += cause.text;
  return Error{std::move(text), cause.sqlstate};
}

Error attempt_error(std::string_view address, std::string_view host, const Error& stage_and_cause) {
  std::string prefix(address);
  prefix += " (";
  prefix += host;
  prefix += "): ";
  return stage_and_cause.wrapped(prefix);
}

Error connect_error(std::string_view user, std::string_view database, const Error& cause) {
  std::string text = "failed to connect to `user=";
  text += user;
  text += " database=";
  text += database;
  text += "`:";
  // A two-line cause "a\nb" gives "...`:\n\ta\n\tb": each line after a line feed is indented too.
  if (cause.text.find('\n') == std::string::npos) {
    text += ' ';
    text += cause.text;
  } else {
    text += "\n\t";
    for (char c : cause.text) {
      text += c;
      if (c == '\n') text += '\t';
    }
  }
  return Error{std::move(text), cause.sqlstate};
}

Error joined_attempts(const std::vector<Error>& attempts) {
  Error joined;
  for (const Error& attempt : attempts) {
    if (!joined.text.empty()) joined.text += '\n';
    joined.text += attempt.text;
    // Overwritten each time, so the last attempt's SQLSTATE wins; an empty list gives a default
    // Error.
    joined.sqlstate = attempt.sqlstate;
  }
  return joined;
}

}  // namespace pg
