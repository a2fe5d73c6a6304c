// Connection settings: URL forms, the environment and defaults, the password file, settings
// errors with their masked passwords, and the POSIX environment layer underneath.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pg/config.hpp"
#include "platform/environment.hpp"

namespace {

using Env = std::map<std::string, std::string>;
using Files = std::map<std::string, std::string>;
using Params = std::vector<std::pair<std::string, std::string>>;

constexpr const char* default_passfile = "/home/alice/.pgpass";

pg::ConfigSources fake_sources(Env env, Files files = {}) {
  pg::ConfigSources sources;
  sources.env = [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  sources.read_file = [files](const std::string& path) -> platform::Result<std::string> {
    auto it = files.find(path);
    if (it == files.end()) {
      return platform::Error{"open " + path + ": No such file or directory", {}};
    }
    return it->second;
  };
  sources.file_exists = [files](const std::string& path) { return files.contains(path); };
  sources.defaults = {default_passfile, "/home/alice/.pg_service.conf",
                      "/home/alice/.postgresql/root.crt"};
  sources.os_user = "alice";
  return sources;
}

struct Expected {
  std::string host;
  int port;
  std::string user;
  std::string password;
  std::string database;
  Params runtime_params;
};

struct SettingsCase {
  const char* name;
  std::string connStr;
  Env env;
  Expected want;
};

void expect_config(const SettingsCase& c) {
  SCOPED_TRACE(c.name);
  auto config = pg::parse_config(c.connStr, fake_sources(c.env));
  ASSERT_TRUE(config.ok()) << config.error().text;
  EXPECT_EQ(config.value().host, c.want.host);
  EXPECT_EQ(config.value().port, c.want.port);
  EXPECT_EQ(config.value().user, c.want.user);
  EXPECT_EQ(config.value().password, c.want.password);
  EXPECT_EQ(config.value().database, c.want.database);
  EXPECT_EQ(config.value().runtime_params, c.want.runtime_params);
}

TEST(ConfigUrl, Forms) {
  const SettingsCase cases[] = {
      {"the tool's URL",
       "postgres://postgres:secret@localhost:5432/db_quillmarrow?sslmode=disable",
       {},
       {"localhost", 5432, "postgres", "secret", "db_quillmarrow", {}}},
      {"long scheme, no port, no password",
       "postgresql://bob@db.example.com/shop",
       {},
       {"db.example.com", 5432, "bob", "", "shop", {}}},
      {"percent-decoded user, password and database",
       "postgres://us%40er:p%2Fa%3Fs%23s%25@h/d%20b",
       {},
       {"h", 5432, "us@er", "p/a?s#s%", "d b", {}}},
      {"unencoded at sign in the password", "postgres://bob:p@ss@h/db",
       {},
       {"h", 5432, "bob", "p@ss", "db", {}}},
      {"colon in the password", "postgres://bob:a:b@h/db", {}, {"h", 5432, "bob", "a:b", "db", {}}},
      {"empty password still counts over PGPASSWORD",
       "postgres://bob:@h/db",
       {{"PGPASSWORD", "fromenv"}},
       {"h", 5432, "bob", "", "db", {}}},
      {"empty user counts as absent",
       "postgres://:pw@h/db",
       {},
       {"h", 5432, "alice", "pw", "db", {}}},
      {"IPv4 host", "postgres://127.0.0.1:5433/db", {}, {"127.0.0.1", 5433, "alice", "", "db", {}}},
      {"IPv6 host with port", "postgres://[::1]:6543/db", {}, {"::1", 6543, "alice", "", "db", {}}},
      {"IPv6 host without port",
       "postgres://[fe80::1:2]/db",
       {},
       {"fe80::1:2", 5432, "alice", "", "db", {}}},
      {"empty port after colon", "postgres://h:/db", {}, {"h", 5432, "alice", "", "db", {}}},
      {"no host", "postgres:///db", {}, {"localhost", 5432, "alice", "", "db", {}}},
      {"nothing but the scheme", "postgres://", {}, {"localhost", 5432, "alice", "", "alice", {}}},
      {"leading slashes of the path dropped",
       "postgres://h//db",
       {},
       {"h", 5432, "alice", "", "db", {}}},
      {"query parameters override the URL's parts",
       "postgres://bob:one@h:1/db?host=other&port=2&user=carol&dbname=x&password=two",
       {},
       {"other", 2, "carol", "two", "x", {}}},
      {"first value of a key wins",
       "postgres://h/db?application_name=first&application_name=second&dbname=a&dbname=b",
       {},
       {"h", 5432, "alice", "", "a", {{"application_name", "first"}}}},
      {"start-up parameters beside the client's own keys",
       "postgres://h/db?sslmode=disable&application_name=chk&options=-c%20geqo%3Doff&"
       "connect_timeout=5&target_session_attrs=any&sslrootcert=x&passfile=/none",
       {},
       {"h", 5432, "alice", "", "db", {{"application_name", "chk"}, {"options", "-c geqo=off"}}}},
      {"plus sign is not a blank",
       "postgres://h/db?application_name=a+b",
       {},
       {"h", 5432, "alice", "", "db", {{"application_name", "a+b"}}}},
      {"empty query items are skipped",
       "postgres://h/db?&sslmode=disable&&application_name=x&",
       {},
       {"h", 5432, "alice", "", "db", {{"application_name", "x"}}}},
      {"sslmode allow and prefer run without TLS",
       "postgres://h/db?sslmode=prefer",
       {{"PGSSLMODE", "allow"}},
       {"h", 5432, "alice", "", "db", {}}},
  };
  for (const auto& c : cases) expect_config(c);
}

TEST(ConfigEnvironment, FillsWhatTheUrlLeavesOpen) {
  const Env all_set = {{"PGHOST", "envhost"},       {"PGPORT", "6000"},
                       {"PGUSER", "envuser"},       {"PGPASSWORD", "envpw"},
                       {"PGDATABASE", "envdb"},     {"PGSSLMODE", "verify-full"},
                       {"PGAPPNAME", "envapp"},     {"PGOPTIONS", "-c x=1"},
                       {"PGTZ", "UTC"}};
  const SettingsCase cases[] = {
      {"URL values beat the environment; start-up variables still apply",
       "postgres://postgres:secret@localhost:5432/db_quillmarrow?sslmode=disable",
       all_set,
       {"localhost",
        5432,
        "postgres",
        "secret",
        "db_quillmarrow",
        {{"application_name", "envapp"}, {"options", "-c x=1"}, {"timezone", "UTC"}}}},
      {"environment fills an empty URL",
       "postgres://",
       {{"PGHOST", "envhost"},
        {"PGPORT", "6000"},
        {"PGUSER", "envuser"},
        {"PGPASSWORD", "envpw"},
        {"PGDATABASE", "envdb"}},
       {"envhost", 6000, "envuser", "envpw", "envdb", {}}},
      {"query application_name beats PGAPPNAME",
       "postgres://h/db?application_name=fromurl",
       {{"PGAPPNAME", "envapp"}},
       {"h", 5432, "alice", "", "db", {{"application_name", "fromurl"}}}},
      {"empty variables count as unset",
       "postgres://",
       {{"PGHOST", ""}, {"PGPORT", ""}, {"PGUSER", ""}, {"PGDATABASE", ""}, {"PGAPPNAME", ""}},
       {"localhost", 5432, "alice", "", "alice", {}}},
      {"database defaults to the URL's user",
       "postgres://bob@h",
       {},
       {"h", 5432, "bob", "", "bob", {}}},
      {"database defaults to PGUSER's user",
       "postgres://h",
       {{"PGUSER", "carol"}},
       {"h", 5432, "carol", "", "carol", {}}},
  };
  for (const auto& c : cases) expect_config(c);
}

struct ErrorCase {
  const char* name;
  std::string connStr;
  Env env;
  std::string want;
};

TEST(ConfigErrors, ExactTextsWithPasswordsHidden) {
  const ErrorCase cases[] = {
      {"keyword/value form",
       "host=localhost user=bob password=secret dbname=x",
       {},
       "cannot parse `host=localhost user=bob password=xxxxx dbname=x`: failed to parse as URL "
       "(not a postgresql:// or postgres:// URL)"},
      {"empty setting", "", {}, "cannot parse ``: failed to parse as URL (not a postgresql:// or "
                                "postgres:// URL)"},
      {"other scheme",
       "mysql://bob:secret@h/db",
       {},
       "cannot parse `mysql://bob:xxxxxx@h/db`: failed to parse as URL (not a postgresql:// or "
       "postgres:// URL)"},
      {"bad percent escape in the password",
       "postgres://bob:se%zzcret@localhost/db",
       {},
       "cannot parse `postgres://bob:xxxxxx@localhost/db`: failed to parse as URL (invalid "
       "percent-encoding in the password)"},
      {"truncated percent escape in the database",
       "postgres://h/db%4",
       {},
       "cannot parse `postgres://h/db%4`: failed to parse as URL (invalid percent-encoding in "
       "the database name)"},
      {"NUL byte", "postgres://h/d%00b", {},
       "cannot parse `postgres://h/d%00b`: failed to parse as URL (%00 is not allowed in the "
       "database name)"},
      {"number sign in the password",
       "postgres://bob:pa#ss@h/db",
       {},
       "cannot parse `postgres://bob:xxxxxx@h/db`: failed to parse as URL (\"#\" must be "
       "percent-encoded as %23)"},
      {"blank",
       "postgres://bob:pw@h/my db",
       {},
       "cannot parse `postgres://bob:xxxxxx@h/my db`: failed to parse as URL (a blank must be "
       "percent-encoded as %20)"},
      {"control character",
       "postgres://h/db\x01",
       {},
       "cannot parse `postgres://h/db\x01`: failed to parse as URL (control character in URL)"},
      {"unclosed IPv6 bracket",
       "postgres://[::1/db",
       {},
       "cannot parse `postgres://[::1/db`: failed to parse as URL (missing \"]\" after IPv6 "
       "host)"},
      {"not an IPv6 address in brackets",
       "postgres://[localhost]/db",
       {},
       "cannot parse `postgres://[localhost]/db`: failed to parse as URL (invalid IPv6 address "
       "in host)"},
      {"text after the bracket",
       "postgres://[::1]x/db",
       {},
       "cannot parse `postgres://[::1]x/db`: failed to parse as URL (unexpected text after "
       "\"]\" in host)"},
      {"port in the URL not a number",
       "postgres://bob:pw@h:54x2/db",
       {},
       "cannot parse `postgres://bob:xxxxxx@h:54x2/db`: failed to parse as URL (port after host "
       "is not a number)"},
      {"query parameter without a name",
       "postgres://h/db?=x",
       {},
       "cannot parse `postgres://h/db?=x`: failed to parse as URL (query parameter without a "
       "name)"},
      {"port 0",
       "postgres://bob:secret@h:0/db",
       {},
       "cannot parse `postgres://bob:xxxxx@h:0/db`: invalid port (outside range)"},
      {"port above 65535",
       "postgres://bob:secret@h:65536/db",
       {},
       "cannot parse `postgres://bob:xxxxx@h:65536/db`: invalid port (port number \"65536\" is "
       "out of range)"},
      {"port far too long",
       "postgres://h:123456789012345678901234567890/db",
       {},
       "cannot parse `postgres://h:123456789012345678901234567890/db`: invalid port (port number "
       "\"123456789012345678901234567890\" is out of range)"},
      {"port from the query",
       "postgres://h/db?port=abc",
       {},
       "cannot parse `postgres://h/db?port=abc`: invalid port (invalid port number \"abc\")"},
      {"port from the environment",
       "postgres://h/db",
       {{"PGPORT", "-1"}},
       "cannot parse `postgres://h/db`: invalid port (invalid port number \"-1\")"},
      {"password in the query hidden",
       "postgres://h:0/db?password=secret&application_name=x",
       {},
       "cannot parse `postgres://h:0/db?password=xxxxx&application_name=x`: invalid port "
       "(outside range)"},
      {"sslmode needing TLS",
       "postgres://bob:secret@h/db?sslmode=require",
       {},
       "cannot parse `postgres://bob:xxxxx@h/db?sslmode=require`: failed to configure TLS "
       "(sslmode \"require\" needs TLS, which this client does not support)"},
      {"PGSSLMODE needing TLS when the URL has no sslmode",
       "postgres://h/db",
       {{"PGSSLMODE", "verify-full"}},
       "cannot parse `postgres://h/db`: failed to configure TLS (sslmode \"verify-full\" needs "
       "TLS, which this client does not support)"},
      {"unknown sslmode",
       "postgres://h/db?sslmode=bogus",
       {},
       "cannot parse `postgres://h/db?sslmode=bogus`: invalid sslmode (unknown value \"bogus\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = pg::parse_config(c.connStr, fake_sources(c.env));
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error().text, c.want);
  }
}

TEST(ConfigHidePassword, UrlAndOtherForms) {
  const std::pair<std::string, std::string> cases[] = {
      {"postgres://postgres:secret@localhost:5432/db_quillmarrow?sslmode=disable",
       "postgres://postgres:xxxxx@localhost:5432/db_quillmarrow?sslmode=disable"},
      {"postgres://bob@h/db", "postgres://bob@h/db"},
      {"postgres://bob:@h/db", "postgres://bob:xxxxx@h/db"},
      {"postgresql://bob:p%40ss@h/db", "postgresql://bob:xxxxx@h/db"},
      {"postgres://bob:one@h/db?password=two&sslpassword=three&x=password",
       "postgres://bob:xxxxx@h/db?password=xxxxx&sslpassword=xxxxx&x=password"},
      {"user=bob password='a\\'b c' host=h", "user=bob password=xxxxx host=h"},
      {"password='never closed host=h", "password=xxxxx"},
      {"password = secret host=h", "password = xxxxx host=h"},
      {"a:b@c:d@e", "a:xxxxxx@c:xxxxxx@e"},
      {"a:@b c::d@", "a:@b c::xxxxxx@"},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(pg::hide_password(input), want) << input;
}

struct PassfileCase {
  const char* name;
  std::string connStr;
  Env env;
  Files files;
  std::string want;
};

TEST(ConfigPassfile, Lookup) {
  const std::string url = "postgres://bob@db.example.com:5433/shop";
  const PassfileCase cases[] = {
      {"exact line", url, {}, {{default_passfile, "db.example.com:5433:shop:bob:exact"}}, "exact"},
      {"wildcards", url, {}, {{default_passfile, "*:*:*:*:wild"}}, "wild"},
      {"first match wins",
       url,
       {},
       {{default_passfile, "*:*:*:*:first\n*:*:*:*:second"}},
       "first"},
      {"each field must match",
       url,
       {},
       {{default_passfile,
         "other:5433:shop:bob:h\ndb.example.com:5432:shop:bob:p\n"
         "db.example.com:5433:other:bob:d\ndb.example.com:5433:shop:other:u\n"
         "db.example.com:*:shop:bob:yes"}},
       "yes"},
      {"escaped colon and backslash",
       "postgres://b%3Aob@h/db",
       {},
       {{default_passfile, "h:*:db:b\\:ob:pa\\:ss\\\\word"}},
       "pa:ss\\word"},
      {"escaped star is a literal star",
       url,
       {},
       {{default_passfile, "\\*:*:*:*:no\n*:*:*:*:yes"}},
       "yes"},
      {"comments, blank and malformed lines skipped",
       url,
       {},
       {{default_passfile, "# *:*:*:*:comment\n\n   \njust-text\n*:5433\n*:*:*:*:yes"}},
       "yes"},
      {"CRLF line ends", url, {}, {{default_passfile, "*:*:*:*:pw\r\n"}}, "pw"},
      {"unescaped colon stays in the password",
       url,
       {},
       {{default_passfile, "*:*:*:*:a:b"}},
       "a:b"},
      {"trailing backslash kept", url, {}, {{default_passfile, "*:*:*:*:pw\\"}}, "pw\\"},
      {"empty file", url, {}, {{default_passfile, ""}}, ""},
      {"missing file skipped silently", url, {}, {}, ""},
      {"host matched as given",
       "postgres://bob@localhost/db",
       {},
       {{default_passfile, "127.0.0.1:*:*:*:no\nlocalhost:*:*:*:yes"}},
       "yes"},
      {"defaults take part in matching",
       "postgres://",
       {},
       {{default_passfile, "localhost:5432:alice:alice:yes"}},
       "yes"},
      {"not read when the URL gives a password",
       "postgres://bob:given@h/db",
       {},
       {{default_passfile, "*:*:*:*:file"}},
       "given"},
      {"not read when PGPASSWORD gives one",
       url,
       {{"PGPASSWORD", "envpw"}},
       {{default_passfile, "*:*:*:*:file"}},
       "envpw"},
      {"read when the URL's password is empty",
       "postgres://bob:@h/db",
       {},
       {{default_passfile, "*:*:*:*:file"}},
       "file"},
      {"PGPASSFILE names the file",
       url,
       {{"PGPASSFILE", "/custom/pass"}},
       {{default_passfile, "*:*:*:*:default"}, {"/custom/pass", "*:*:*:*:custom"}},
       "custom"},
      {"empty PGPASSFILE counts as unset",
       url,
       {{"PGPASSFILE", ""}},
       {{default_passfile, "*:*:*:*:default"}},
       "default"},
      {"missing PGPASSFILE file gives no password",
       url,
       {{"PGPASSFILE", "/custom/missing"}},
       {{default_passfile, "*:*:*:*:default"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = pg::parse_config(c.connStr, fake_sources(c.env, c.files));
    ASSERT_TRUE(config.ok()) << config.error().text;
    EXPECT_EQ(config.value().password, c.want);
  }
}

// The real environment layer, against a scratch file and variables set for the test.
TEST(ConfigPlatform, PosixEnvironment) {
  std::string dir = ::testing::TempDir();
  std::string path = dir + "/config_test_" + std::to_string(::getpid()) + ".txt";
  const std::string data("line one\nline two\0tail", 22);
  std::ofstream(path, std::ios::binary) << data;
  auto contents = platform::read_file(path);
  ASSERT_TRUE(contents.ok()) << contents.error().text;
  EXPECT_EQ(contents.value(), data);
  EXPECT_TRUE(platform::file_exists(path));
  std::remove(path.c_str());
  EXPECT_FALSE(platform::file_exists(path));

  auto missing = platform::read_file(path);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "open " + path + ": No such file or directory");

  ::setenv("CONFIG_TEST_EMPTY", "", 1);
  ::unsetenv("CONFIG_TEST_UNSET");
  EXPECT_EQ(platform::env("CONFIG_TEST_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(platform::env("CONFIG_TEST_UNSET"), std::nullopt);

  auto saved_home = platform::env("HOME");
  ::setenv("HOME", "/home/tester", 1);
  auto defaults = platform::client_file_defaults();
  if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
  EXPECT_EQ(defaults.passfile, "/home/tester/.pgpass");
  EXPECT_EQ(defaults.servicefile, "/home/tester/.pg_service.conf");
  EXPECT_EQ(defaults.rootcert, "/home/tester/.postgresql/root.crt");

  EXPECT_FALSE(platform::os_user_name().empty());
}

TEST(ConfigPlatform, SourcesFromTheProcess) {
  ::setenv("PGAPPNAME", "config-test", 1);
  auto config = pg::parse_config(
      "postgres://bob:pw@h:5433/db?sslmode=disable", pg::ConfigSources::from_platform());
  ::unsetenv("PGAPPNAME");
  ASSERT_TRUE(config.ok()) << config.error().text;
  const auto& params = config.value().runtime_params;
  EXPECT_NE(std::find(params.begin(), params.end(), std::pair<std::string, std::string>(
                                                        "application_name", "config-test")),
            params.end());
}

}  // namespace
