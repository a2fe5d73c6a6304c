// The connection service file format: sections, comments, blanks, lookups and malformed files.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pg/config_service.hpp"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

struct FoundCase {
  const char* name;
  std::string contents;
  std::string service;
  Settings want;
};

TEST(ConfigServiceFile, Lookup) {
  const FoundCase cases[] = {
      {"one section", "[svc]\nhost=h\nport=5433\n", "svc", {{"host", "h"}, {"port", "5433"}}},
      {"the example of PostgreSQL's documentation",
       "# comment\n[mydb]\nhost=somehost\nport=5433\nuser=admin\n",
       "mydb",
       {{"host", "somehost"}, {"port", "5433"}, {"user", "admin"}}},
      {"the named one among several",
       "[a]\nhost=ha\n[b]\nhost=hb\n[c]\nhost=hc\n",
       "b",
       {{"host", "hb"}}},
      {"a section ends at the next head",
       "[a]\nhost=ha\n[b]\nport=1\n",
       "a",
       {{"host", "ha"}}},
      {"empty section", "[a]\n[b]\nhost=h\n", "a", {}},
      {"empty section at the end", "[b]\nhost=h\n[a]", "a", {}},
      {"comments and blank lines anywhere",
       "\n# head\n\n[svc]\n# inside\n\n   \n\thost=h\n   # indented comment\nport=1\n\n",
       "svc",
       {{"host", "h"}, {"port", "1"}}},
      {"blanks around '=' and at both ends",
       "[svc]\n  host   =   h  \n\tuser\t=\tbob\t\n",
       "svc",
       {{"host", "h"}, {"user", "bob"}}},
      {"section head with blanks around it", "  [svc]  \nhost=h\n", "svc", {{"host", "h"}}},
      {"CRLF line ends", "[svc]\r\nhost=h\r\nport=1\r\n", "svc", {{"host", "h"}, {"port", "1"}}},
      {"no line end at the end", "[svc]\nhost=h", "svc", {{"host", "h"}}},
      {"split at the first '='", "[svc]\noptions=-c a=b\n", "svc", {{"options", "-c a=b"}}},
      {"'#' after the start of a line belongs to the value",
       "[svc]\npassword=pa#ss\n",
       "svc",
       {{"password", "pa#ss"}}},
      {"blanks inside a value kept", "[svc]\nsearch_path = a, b\n", "svc",
       {{"search_path", "a, b"}}},
      {"empty value", "[svc]\npassword=\n", "svc", {{"password", ""}}},
      {"first value of a key counts",
       "[svc]\nhost=first\nport=1\nhost=second\n",
       "svc",
       {{"host", "first"}, {"port", "1"}}},
      {"first section of a name counts",
       "[svc]\nhost=first\n[svc]\nhost=second\n",
       "svc",
       {{"host", "first"}}},
      {"names compared exactly", "[SVC]\nhost=upper\n[svc]\nhost=lower\n", "svc",
       {{"host", "lower"}}},
      {"name with blanks inside", "[my service]\nhost=h\n", "my service", {{"host", "h"}}},
      {"keys taken as written", "[svc]\ndbname=d\nDBNAME=e\n", "svc",
       {{"dbname", "d"}, {"DBNAME", "e"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sections = pg::parse_service_file(c.contents);
    ASSERT_TRUE(sections.ok()) << sections.error().text;
    auto found = pg::find_service(sections.value(), c.service);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, c.want);
  }
}

TEST(ConfigServiceFile, MissingService) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "svc"},
      {"# only a comment\n\n", "svc"},
      {"[other]\nhost=h\n", "svc"},
      {"[svc ]\nhost=h\n", "svc"},
      {"[ svc]\nhost=h\n", "svc"},
      {"[Svc]\nhost=h\n", "svc"},
      {"[svc]\n", "sv"},
      {"[svc]\n", ""},
  };
  for (const auto& [contents, name] : cases) {
    SCOPED_TRACE(contents + " / " + name);
    auto sections = pg::parse_service_file(contents);
    ASSERT_TRUE(sections.ok()) << sections.error().text;
    EXPECT_FALSE(pg::find_service(sections.value(), name).has_value());
  }
}

TEST(ConfigServiceFile, Sections) {
  auto sections = pg::parse_service_file("[a]\nx=1\ny=2\n[b]\n[a]\nx=3\n");
  ASSERT_TRUE(sections.ok()) << sections.error().text;
  const auto& s = sections.value();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].name, "a");
  EXPECT_EQ(s[0].settings, Settings({{"x", "1"}, {"y", "2"}}));
  EXPECT_EQ(s[1].name, "b");
  EXPECT_TRUE(s[1].settings.empty());
  EXPECT_EQ(s[2].name, "a");
  EXPECT_EQ(s[2].settings, Settings({{"x", "3"}}));
}

TEST(ConfigServiceFile, Malformed) {
  const std::pair<std::string, std::string> cases[] = {
      {"host=h\n[svc]\n", "line 1: setting before the first section"},
      {"# comment\n\nhost=h\n", "line 3: setting before the first section"},
      {"[svc]\nhost\n", "line 2: no \"=\" in setting"},
      {"[svc]\nhost h\n", "line 2: no \"=\" in setting"},
      {"[svc]\n=value\n", "line 2: setting without a name"},
      {"[svc]\n  = value\n", "line 2: setting without a name"},
      {"[svc\nhost=h\n", "line 1: section head without \"]\""},
      {"[svc] x\nhost=h\n", "line 1: section head without \"]\""},
      {"[]\nhost=h\n", "line 1: section without a name"},
      {"[svc]\nhost=h\r\nport\r\n", "line 3: no \"=\" in setting"},
      {std::string("[svc]\nhost=a\0b\n", 14), "line 2: NUL byte"},
      // A broken line after the named service still makes the whole file malformed.
      {"[svc]\nhost=h\n[other]\nbroken\n", "line 4: no \"=\" in setting"},
      // ';' is no comment sign.
      {"[svc]\n; comment\n", "line 2: no \"=\" in setting"},
  };
  for (const auto& [contents, want] : cases) {
    SCOPED_TRACE(contents);
    auto sections = pg::parse_service_file(contents);
    ASSERT_FALSE(sections.ok());
    EXPECT_EQ(sections.error().text, want);
  }
}

}  // namespace
