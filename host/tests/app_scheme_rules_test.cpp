// What the application's scheme and the main view admit, decided without GTK.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "files/byte_run_path.hpp"
#include "shell/app_origin.hpp"
#include "state/app_paths.hpp"
#include "test_support.hpp"

namespace bw {
namespace {

TEST(AppOrigin, AdmitsOnlyTheApplicationsOwnPages) {
  struct Case {
    const char* uri;
    bool page;       // the bridge answers it
    bool address;    // the scheme serves files for it
    bool main_view;  // the main window may show it
    bool web;        // a followed link opens it in the browser
  };
  const Case cases[] = {
      {"brushwell://app/", true, true, true, false},
      {"brushwell://app/index.html?x#y", true, true, true, false},
      {"brushwell://app", false, true, false, false},
      // Same prefix, another host: not the application.
      {"brushwell://apple/index.html", false, false, false, false},
      {"brushwell://app.evil/x", false, false, false, false},
      {"BRUSHWELL://app/", false, false, false, false},
      {"about:blank", false, false, true, false},
      {"about:blank#x", false, false, false, false},
      {"https://pay.example/checkout", false, false, false, true},
      {"http://127.0.0.1:8787/", false, false, false, true},
      {"file:///etc/passwd", false, false, false, false},
      {"javascript:alert(1)", false, false, false, false},
      {"", false, false, false, false},
  };
  for (const auto& c : cases) {
    // Adds the address to a failure message, since the expectations below only print true or
    // false.
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(shell::is_app_page(c.uri), c.page);
    EXPECT_EQ(shell::is_app_address(c.uri), c.address);
    EXPECT_EQ(shell::main_view_may_show(c.uri), c.main_view);
    EXPECT_EQ(shell::is_web_address(c.uri), c.web);
  }
  EXPECT_EQ(shell::app_url("/index.html"), "brushwell://app/index.html");
  // Ties the two functions together: the address that app_url builds has to pass the page check.
  EXPECT_TRUE(shell::is_app_page(shell::app_url("/index.html")));
}

TEST(AppOrigin, ReasonPhrasesOfEveryStatusTheSchemeAnswers) {
  const std::pair<int, std::string> cases[] = {
      {200, "OK"},
      {400, "Bad Request"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {409, "Conflict"},
      {410, "Gone"},
      {413, "Content Too Large"},
      {415, "Unsupported Media Type"},
      {500, "Internal Server Error"},
      // A status without its own text is reported as the server's failure, never left blank.
      {418, "Internal Server Error"},
  };
  for (const auto& [status, phrase] : cases) EXPECT_EQ(shell::http_reason_phrase(status), phrase) << status;
}

// The path must hold a non-empty reference and a plain decimal offset, with nothing after it.
// Signs, spaces, trailing letters and a further segment make the whole path invalid, and the
// largest offset accepted is 2^64 - 1.
TEST(ByteRunPath, ParsesReferenceAndOffsetOnly) {
  struct Case {
    const char* path;
    std::optional<files::ChunkAddress> expected;
  };
  const Case cases[] = {
      {"/byte-run/abc/0", files::ChunkAddress{"abc", 0}},
      {"/byte-run/r-1_x/4194304", files::ChunkAddress{"r-1_x", 4194304}},
      {"/byte-run/abc/18446744073709551615", files::ChunkAddress{"abc", 18446744073709551615ull}},
      {"/byte-run/abc/18446744073709551616", std::nullopt},  // beyond 64 bits
      {"/byte-run/abc/", std::nullopt},
      {"/byte-run/abc", std::nullopt},
      {"/byte-run//5", std::nullopt},
      {"/byte-run/abc/-1", std::nullopt},
      {"/byte-run/abc/+1", std::nullopt},
      {"/byte-run/abc/1x", std::nullopt},
      {"/byte-run/abc/1/2", std::nullopt},
      {"/byte-run/abc/ 1", std::nullopt},
      {"/byte-run/", std::nullopt},
      {"/index.html", std::nullopt},
      {"/byte-runs/abc/0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto parsed = files::parse_byte_run_path(c.path);
    // Stops the test on a mismatch, because the lines below dereference both optionals; rows that
    // expect no address leave the loop at the next line.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->reference, c.expected->reference);
    EXPECT_EQ(parsed->offset, c.expected->offset);
  }
  // Every path under the endpoint is the endpoint's, malformed ones included: none is a file.
  EXPECT_TRUE(files::is_byte_run_path("/byte-run/abc"));
  // The extra letter makes this a different path, so the endpoint must not claim everything that
  // merely starts with the same characters.
  EXPECT_FALSE(files::is_byte_run_path("/byte-runs/abc/0"));
}

// Walks through the three states of the variable: an absolute path is used, a relative one is
// ignored, and an unset one leads to .cache under the home directory.
TEST(AppPaths, CacheFollowsXdgAndFallsBackToHome) {
  testing::TempHome home;
  const char* saved = std::getenv("XDG_CACHE_HOME");
  // Copied at once, because the setenv calls below may invalidate the pointer that getenv
  // returned.
  std::string restore = saved ? saved : "";
  ::setenv("XDG_CACHE_HOME", (home.root() / "cache").c_str(), 1);
  EXPECT_EQ(*state::resolve_app_cache_dir("io.example.app"), home.root() / "cache" / "io.example.app");
  ::setenv("XDG_CACHE_HOME", "relative/ignored", 1);
  EXPECT_EQ(*state::resolve_app_cache_dir("io.example.app"), home.root() / ".cache" / "io.example.app");
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(*state::resolve_app_cache_dir("io.example.app"), home.root() / ".cache" / "io.example.app");
  // The variable is unset at this point, so only a value that existed before the test has to be
  // put back.
  if (saved) ::setenv("XDG_CACHE_HOME", restore.c_str(), 1);
}

}  // namespace
}  // namespace bw
