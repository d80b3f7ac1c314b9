// The gateway relay against a local HTTP server on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <random>
#include <thread>

#include "bridge/dispatcher.hpp"
#include "fake_key_store.hpp"
#include "files/regular_file.hpp"
#include "relay/gateway_url.hpp"
#include "relay/http_post.hpp"
#include "relay/relay_commands.hpp"
#include "relay/response_text.hpp"
#include "relay/session_refresh.hpp"
#include "relay/start_session.hpp"
#include "resources/start_document.hpp"
#include "state/session_commands.hpp"
#include "state/session_store.hpp"
#include "test_support.hpp"

namespace bw {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// One request as the gateway received it, copied out of httplib's own object so that a test can
// look at it after the exchange is over.
struct SeenRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;

  // The marker tells a header that was not sent from one sent with an empty value. httplib
  // compares header names without regard to case, so the spelling asked for does not matter.
  std::string header(const char* name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "<absent>" : it->second;
  }
};

// A stand-in gateway: records every request and answers with `respond`.
class GatewayStub {
 public:
  // Binding comes before the thread starts, so the port is already known when base() is first
  // used. The constructor returns only when the server is running, so a test can send at once.
  GatewayStub() {
    auto handle = [this](const httplib::Request& request, httplib::Response& response) {
      // The handler runs on the server's threads while the test thread may call respond() or
      // seen(). It copies the current answer function under the lock and runs it after the lock is
      // released, so a long answer does not block those calls. The request is recorded first,
      // which means it is in seen() before its answer can reach the client.
      std::function<void(const httplib::Request&, httplib::Response&)> respond;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({request.method, request.path, request.headers, request.body});
        respond = respond_;
      }
      respond(request, response);
    };
    // The pattern matches every path, so a request sent to an unexpected path is recorded too
    // instead of being lost.
    server_.Post(".*", handle);
    server_.Get(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  // stop() makes listen_after_bind() return, and only then can join() finish. Destroying the
  // thread object while it is still joinable would end the test program.
  ~GatewayStub() {
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void respond(std::function<void(const httplib::Request&, httplib::Response&)> respond) {
    std::lock_guard lock(mutex_);
    respond_ = std::move(respond);
  }
  // Returns a copy, so a test can go through it while further requests come in. The list is never
  // emptied: a test that sends in several rounds has to count from the size it had before.
  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<SeenRequest> seen_;
  // The answer until a test sets another one. The upload tests compare against exactly this status
  // and body.
  std::function<void(const httplib::Request&, httplib::Response&)> respond_ = [](const auto&, auto& response) {
    response.status = 201;
    response.set_content(R"({"id":"asset-1"})", "application/json");
  };
};

class RelayTest : public ::testing::Test {
 protected:
  // The commands are registered in the constructor's body, not in the initialiser list, because
  // gateway is declared after dispatcher and has no port until it is constructed. The gateway's
  // address given here is the only one the relay will send to, and the test's handed paths decide
  // which files it may upload.
  RelayTest() : dispatcher(executor) { relay::register_relay_commands(dispatcher, {gateway.base(), handed}); }

  bridge::Outcome call(const std::string& name, const json& args) {
    return testing::call(dispatcher, executor, name, args.dump());
  }
  json post_args(const std::string& base, const std::string& path = "/api/v1/tasks") const {
    return {{"gatewayUrl", base},
            {"accessToken", "tok-1"},
            {"path", path},
            {"payloadJson", R"({"workflow_key":"t2i"})"}};
  }
  // The body of an upload comes from filePath, while the name told to the gateway is
  // fileNameOverride; the two are independent, and the tests often let them differ.
  json upload_args(const fs::path& file, const std::string& name = "upload.png") const {
    return {{"gatewayUrl", gateway.base()},
            {"accessToken", "tok-1"},
            {"filePath", file.string()},
            {"fileNameOverride", name},
            {"assetKind", "image"}};
  }
  // A file the user has handed over (chosen or dropped).
  fs::path file_with(const std::string& name, const std::string& content) {
    fs::path path = home.root() / "files" / name;
    testing::write_file(path, content);
    return hand(path);
  }
  // Records the path's text without looking at the file, so a path that does not exist, a folder
  // or a pipe can be handed over as well. Tests use this to get past the check for handed paths
  // and reach the errors behind it.
  fs::path hand(const fs::path& path) {
    handed.add(path.string());
    return path;
  }

  testing::TempHome home;
  testing::QueueExecutor executor;
  files::HandedPaths handed;
  bridge::Dispatcher dispatcher;
  GatewayStub gateway;
};

TEST(GatewayUrl, SlashesBetweenBaseAndPathCollapseToOne) {
  for (auto [base, path] : {std::pair{"http://h:1/", "/api/v1/tasks"}, std::pair{"http://h:1", "api/v1/tasks"},
                            std::pair{"http://h:1///", "//api/v1/tasks"}, std::pair{"http://h:1", "/api/v1/tasks"}})
    EXPECT_EQ(relay::join_gateway_url(base, path), "http://h:1/api/v1/tasks") << base << " + " << path;
  EXPECT_EQ(relay::join_gateway_url("http://h:1/gw/", "/x"), "http://h:1/gw/x");
  EXPECT_EQ(relay::join_gateway_url("", "/x"), "/x");
}

TEST_F(RelayTest, PostJsonReachesTheSamePathWhateverTheSlashes) {
  for (const auto& [base, path] : {std::pair{gateway.base() + "/", std::string("/api/v1/tasks")},
                                   std::pair{gateway.base(), std::string("api/v1/tasks")}}) {
    auto answer = call("post_json_native", post_args(base, path));
    ASSERT_TRUE(answer.ok()) << answer.error();
  }
  auto seen = gateway.seen();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& request : seen) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/v1/tasks");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.body, R"({"workflow_key":"t2i"})");
  }
}

// An HTTP error status is not a failure of the command. The page gets ok with the status inside
// and decides for itself; only a request that brought no usable answer makes the Outcome an error.
TEST_F(RelayTest, AnyStatusIsAnsweredWithBodyAndContentTypeInOrder) {
  gateway.respond([](const auto&, auto& response) {
    response.status = 401;
    response.set_content(R"({"detail":"token expired"})", "application/json; charset=utf-8");
  });
  json args = post_args(gateway.base());
  args["payloadJson"] = "{not json at all";  // passed on unchanged, never parsed
  auto answer = call("post_json_native", args);
  ASSERT_TRUE(answer.ok()) << answer.error();
  // Compared as text, not as parsed JSON, so the order of the keys status, body and contentType is
  // fixed as well.
  EXPECT_EQ(bridge::reply_text(answer), R"({"ok":true,"value":{"status":401,"body":"{\"detail\":\"token expired\"}",)"
                                        R"("contentType":"application/json; charset=utf-8"}})");
  EXPECT_EQ(gateway.seen().at(0).body, "{not json at all");

  gateway.respond([](const auto&, auto& response) {
    response.status = 500;
    response.set_content("boom", "text/plain");
  });
  answer = call("post_json_native", post_args(gateway.base()));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value()["status"], 500);
}

TEST_F(RelayTest, AnswerTextsAreCleanedForThePage) {
  gateway.respond([](const auto&, auto& response) {
    response.status = 200;
    // Ten bytes: "ok ", the lone byte ff, the first two bytes of a three-byte character, and "
    // end". Each of the two broken places becomes one replacement character, so the body is valid
    // text that can be put into JSON.
    response.body = std::string("ok \xff\xe2\x82 end", 10);
    response.set_header("Content-Type", "text/plain; name=\xc3\xa9");
  });
  auto answer = call("post_json_native", post_args(gateway.base()));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value()["body"], "ok \xEF\xBF\xBD\xEF\xBF\xBD end");
  // The header value holds bytes outside visible ASCII, so all of it is given up, not just the
  // offending part.
  EXPECT_EQ(answer.value()["contentType"], "");
}

// A sequence cut short counts as one error as far as its bytes were still valid: e2 82 gives one
// replacement, and so does f0 9f 98. Bytes that could not go together are replaced singly: c0 can
// never begin a character, and a0 may not follow ed, so c0 af gives two and ed a0 80 gives three.
TEST(ResponseText, InvalidSequencesBecomeOneReplacementEach) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xe4\xbd\xa0\xe5\xa5\xbd", "\xe4\xbd\xa0\xe5\xa5\xbd"},  // 你好 unchanged
      {std::string("a\0b", 3), std::string("a\0b", 3)},          // NUL is valid text
      {"\xe2\x82"
       "A",
       r + "A"},                                 // truncated sequence
      {"\xf0\x9f\x98", r},                       // truncated at the end
      {"\xc0\xaf", r + r},                       // overlong form
      {"\xed\xa0\x80", r + r + r},               // surrogate
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // four-byte character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relay::utf8_lossy(c.in), c.out) << c.in;
    // The same cases again with a temporary, so that passing a string that may be moved from gives
    // the same result as passing one that must stay unchanged.
    EXPECT_EQ(relay::utf8_lossy(std::string(c.in)), c.out) << c.in;
  }
  // Tab, space and "~" (7e, the last visible ASCII character) pass; the next code, 7f, is a
  // control character and empties the whole value.
  EXPECT_EQ(relay::visible_header_value("a\tb ~"), "a\tb ~");
  EXPECT_EQ(relay::visible_header_value("a\x7f"), "");
}

TEST_F(RelayTest, UploadSendsTheFileWithItsMediaTypeAndNames) {
  // The media type follows from the extension of the file on disk, whatever its case, and not from
  // the name sent along: each upload is called "照片 1.png", yet voice.m4a goes out as audio/m4a. A
  // leading dot starts no extension, so ".profile" is treated like "README". The first content is
  // given with its length of 10 because it contains a NUL, at which a plain literal would end.
  struct Case {
    std::string file_name, content, media_type;
  } cases[] = {
      {"Photo.PNG", std::string("\x89PNG\r\n\x1a\n\0\x01", 10), "image/png"},
      {"voice.m4a", "m4a-bytes", "audio/m4a"},
      {"clip.MOV", "mov", "video/quicktime"},
      {"README", "no extension", "application/octet-stream"},
      {".profile", "dot file", "application/octet-stream"},
      {"empty.wav", "", "audio/wav"},
  };
  for (const auto& c : cases) {
    auto before = gateway.seen().size();
    auto answer = call("upload_asset_native", upload_args(file_with(c.file_name, c.content), "照片 1.png"));
    ASSERT_TRUE(answer.ok()) << c.file_name << ": " << answer.error();
    // sizeBytes is the size of the file, here 10 for the first case and 0 for the empty one, which
    // is still sent as a request of its own.
    EXPECT_EQ(bridge::reply_text(answer), R"({"ok":true,"value":{"status":201,"body":"{\"id\":\"asset-1\"}",)"
                                          R"("contentType":"application/json","sizeBytes":)" +
                                              std::to_string(c.content.size()) + "}}");
    auto seen = gateway.seen();
    ASSERT_EQ(seen.size(), before + 1);
    const auto& request = seen.back();
    EXPECT_EQ(request.path, "/api/v1/assets");
    EXPECT_EQ(request.header("Content-Type"), c.media_type) << c.file_name;
    // The length is announced even when it is 0.
    EXPECT_EQ(request.header("Content-Length"), std::to_string(c.content.size()));
    // The name travels as raw UTF-8 bytes in the header, without any percent-encoding.
    EXPECT_EQ(request.header("X-File-Name"), "照片 1.png");
    EXPECT_EQ(request.header("X-Asset-Kind"), "image");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(request.body, c.content) << c.file_name;
  }
}

TEST_F(RelayTest, UploadBodyIsSentAgainAfterARedirectThatKeepsTheMethod) {
  // 3 MiB of random bytes, so that a block sent twice, left out or swapped would show in the
  // comparison. The fixed seed makes every run use the same content.
  std::string content(3 << 20, '\0');
  std::mt19937 random(7);
  for (char& c : content) c = static_cast<char>(random());
  gateway.respond([](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/api/v1/assets") {
      // 307 asks the client to repeat the same method with the same body. The upload therefore has
      // to start again at the first byte of the file, though the first request has already read it
      // to the end.
      response.status = 307;
      response.set_header("Location", "/moved/assets");
      return;
    }
    response.status = 201;
    response.set_content("stored", "text/plain");
  });
  auto answer = call("upload_asset_native", upload_args(file_with("big.bin", content)));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value()["body"], "stored");
  // The file's size, counted once, although its bytes were sent twice.
  EXPECT_EQ(answer.value()["sizeBytes"], content.size());
  auto seen = gateway.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, "/moved/assets");
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
  EXPECT_TRUE(seen[0].body == content && seen[1].body == content);
  EXPECT_EQ(seen[1].header("Content-Type"), "application/octet-stream");
}

TEST_F(RelayTest, UnreadableFilesFailWithTheSystemTextAndSendNothing) {
  // The path is handed over although nothing is there, so the upload gets as far as opening the
  // file and answers with the system's error and not with a refusal of the path.
  auto missing = call("upload_asset_native", upload_args(hand(home.root() / "nope.png")));
  EXPECT_EQ(missing.ok() ? "<ok>" : missing.error(), "No such file or directory (os error 2)");
  fs::create_directories(home.root() / "folder.png");
  auto folder = call("upload_asset_native", upload_args(hand(home.root() / "folder.png")));
  EXPECT_EQ(folder.ok() ? "<ok>" : folder.error(), "Is a directory (os error 21)");
  // Only regular files are sent: /dev/zero has no end and a pipe without a writer never opens.
  fs::path pipe = home.root() / "pipe.png";
  // Opening a pipe for reading normally waits for a writer. Were the file type not checked without
  // such a wait, this test would hang instead of failing.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const fs::path& special : {fs::path("/dev/zero"), pipe}) {
    auto refused = call("upload_asset_native", upload_args(hand(special)));
    EXPECT_EQ(refused.ok() ? "<ok>" : refused.error(), files::kNotRegularFile) << special;
  }
  EXPECT_TRUE(gateway.seen().empty());
}

TEST_F(RelayTest, RequestsThatCannotBeBuiltFailWithBuilderError) {
  auto file = file_with("a.png", "x");
  json args = post_args(gateway.base());
  // The line break would start a second header of its own. The token is refused as a whole, and no
  // part of the request is sent.
  args["accessToken"] = "tok\nX-Injected: 1";
  auto injected = call("post_json_native", args);
  EXPECT_EQ(injected.ok() ? "<ok>" : injected.error(), "builder error");
  json upload = upload_args(file, "a\r\nb.png");
  auto answer = call("upload_asset_native", upload);
  EXPECT_EQ(answer.ok() ? "<ok>" : answer.error(), "builder error");
  // A tab is allowed, and so is an empty value (sent as an empty header).
  upload = upload_args(file, "a\tb.png");
  upload["assetKind"] = "";
  answer = call("upload_asset_native", upload);
  ASSERT_TRUE(answer.ok()) << answer.error();
  auto seen = gateway.seen();
  // Only the last upload arrived; the two refused calls before it sent nothing.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("X-File-Name"), "a\tb.png");
}

// The base given by the page must match the configured one apart from slashes at its end. Having
// the same origin is not enough, as base + "/gw" shows, and neither is another name for the same
// machine, as "localhost" shows.
TEST_F(RelayTest, OnlyTheConfiguredGatewayIsSentTo) {
  auto file = file_with("a.png", "x");
  GatewayStub elsewhere;
  std::string base = gateway.base();
  // Keeps the colon: from a base ending in ":8787" this takes ":8787", ready to be put behind
  // another host.
  std::string port = base.substr(base.rfind(':'));
  for (const std::string& asked : {std::string(""), std::string("not a url"), std::string("ftp://127.0.0.1/"),
                                   std::string("file:///etc"), elsewhere.base(), "https://127.0.0.1" + port,
                                   "http://localhost" + port, base + "/gw", "http://user@127.0.0.1" + port}) {
    std::string refused = "the relay sends only to the configured gateway (" + base + "), not to `" + asked + "`";
    auto posted = call("post_json_native", post_args(asked));
    EXPECT_EQ(posted.ok() ? "<ok>" : posted.error(), refused);
    json upload = upload_args(file);
    upload["gatewayUrl"] = asked;
    auto uploaded = call("upload_asset_native", upload);
    EXPECT_EQ(uploaded.ok() ? "<ok>" : uploaded.error(), refused);
  }
  EXPECT_TRUE(elsewhere.seen().empty());
  EXPECT_TRUE(gateway.seen().empty());
  // Trailing slashes aside, the base is the gateway's own, and no path leads off its origin.
  for (const std::string& path : {std::string("/api/v1/tasks"), std::string("@127.0.0.2/x"), std::string("//x/y")}) {
    auto answer = call("post_json_native", post_args(base + "//", path));
    EXPECT_TRUE(answer.ok()) << path << ": " << answer.error();
  }
  EXPECT_EQ(gateway.seen().size(), 3u);
}

// An origin is scheme, host and port. Scheme and host are put in lower case and a missing port is
// filled in, 80 for http and 443 for https, so that two spellings of one origin compare equal;
// path, query and fragment are dropped. Any other scheme, or text without one, has no origin.
TEST(GatewayUrl, OriginsAreComparedAsTheClientSeesThem) {
  EXPECT_EQ(relay::url_origin("HTTP://Gate.Example:80/api?x#y"), "http://gate.example:80");
  EXPECT_EQ(relay::url_origin("https://gate.example/"), "https://gate.example:443");
  EXPECT_EQ(relay::url_origin("https://gate.example:443"), relay::url_origin("https://gate.example/other"));
  EXPECT_NE(relay::url_origin("http://gate.example"), relay::url_origin("https://gate.example"));
  EXPECT_EQ(relay::url_origin("http://[::1]:8787/x"), "http://[::1]:8787");
  for (const char* other : {"", "ftp://gate.example/", "file:///etc/passwd", "/relative", "brushwell://app/"})
    EXPECT_EQ(relay::url_origin(other), std::nullopt) << other;
}

TEST_F(RelayTest, UploadsOnlyFilesTheUserHandedOver) {
  fs::path secret = home.root() / ".ssh" / "id_ed25519";
  testing::write_file(secret, "private key");
  fs::path chosen = file_with("chosen.png", "png");
  // The exact text that was handed: another spelling of a handed file, or a file beside it, is refused.
  for (const fs::path& path : {secret, chosen.parent_path() / "." / "chosen.png", home.root() / "files" / "missing.png",
                               fs::path("/dev/zero")}) {
    // The same refusal for a missing file and for /dev/zero shows that the path is checked before
    // the file is looked at, so the answer tells nothing about whether it exists.
    auto answer = call("upload_asset_native", upload_args(path));
    EXPECT_EQ(answer.ok() ? "<ok>" : answer.error(), files::kPathNotHanded) << path;
  }
  EXPECT_TRUE(gateway.seen().empty());
  auto answer = call("upload_asset_native", upload_args(chosen));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(gateway.seen().at(0).body, "png");
}

TEST_F(RelayTest, RedirectsAreFollowedOnlyWithinTheGatewaysOrigin) {
  GatewayStub elsewhere;
  std::string target;
  int status = 307;
  // target and status are captured by reference and read on the server's thread, so the loops
  // below change them only between calls, when no request is under way.
  gateway.respond([&](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/same") {
      response.status = 201;
      response.set_content("followed", "text/plain");
      return;
    }
    response.status = status;
    response.set_header("Location", target);
  });
  // Followed: a redirect on the gateway's own origin, relative or written out in full.
  for (const std::string& same :
       {std::string("/same"), gateway.base() + "/same",
        "http://127.0.0.1:" + gateway.base().substr(gateway.base().rfind(':') + 1) + "/same"}) {
    target = same;
    auto answer = call("upload_asset_native", upload_args(file_with("a.png", "body")));
    ASSERT_TRUE(answer.ok()) << same << ": " << answer.error();
    EXPECT_EQ(answer.value()["body"], "followed");
  }
  // The count so far, since the redirects that were followed are recorded in the same list.
  auto followed = gateway.seen().size();
  // Refused, whatever the method the redirect asks for: another port, host or scheme.
  std::string other_port = elsewhere.base() + "/take";
  std::string other_host = "http://localhost:" + gateway.base().substr(gateway.base().rfind(':') + 1) + "/take";
  std::string other_scheme = "https://127.0.0.1:" + gateway.base().substr(gateway.base().rfind(':') + 1) + "/take";
  // Both kinds of redirect are covered: 307 and 308 repeat the POST with its body, while for 302
  // and 303 clients usually go on with a GET.
  for (int code : {307, 308, 302, 303}) {
    for (const std::string& away : {other_port, other_host, other_scheme}) {
      status = code;
      target = away;
      auto upload = call("upload_asset_native", upload_args(file_with("a.png", "secret body")));
      ASSERT_FALSE(upload.ok()) << code << " " << away;
      EXPECT_EQ(upload.error(), "error following redirect for url (" + gateway.base() +
                                    "/api/v1/assets): a redirect to another origin (" + away + ") is not followed");
      auto posted = call("post_json_native", post_args(gateway.base()));
      ASSERT_FALSE(posted.ok()) << code << " " << away;
      // rfind with position 0 can only match at the very start, so this checks that the error
      // begins with the given text.
      EXPECT_EQ(posted.error().rfind("error following redirect for url (", 0), 0u) << posted.error();
    }
  }
  EXPECT_TRUE(elsewhere.seen().empty());
  // 4 codes, 3 targets and 2 commands make 24 requests, one for each call: a refused redirect is
  // not tried again.
  EXPECT_EQ(gateway.seen().size(), followed + 4 * 3 * 2);
}

// The limit itself still fits and one byte more does not, whether the length is announced or
// becomes clear only while chunks arrive. An answer over the limit is an error, never a shortened
// body that the page could take for the whole one.
TEST_F(RelayTest, AnswersAboveTheCapFailWithAClearText) {
  const std::string limit_text = std::string("request or response body error for url (") + gateway.base() +
                                 "/api/v1/tasks): " + relay::kAnswerTooLarge;
  struct Case {
    std::size_t size;
    bool announced;  // with a Content-Length, else chunked with no length
    bool fits;
  } cases[] = {{relay::kMaxAnswerBodyBytes, true, true},
               {relay::kMaxAnswerBodyBytes + 1, true, false},
               {relay::kMaxAnswerBodyBytes, false, true},
               {relay::kMaxAnswerBodyBytes + 1, false, false},
               {std::size_t{64} << 20, false, false}};
  for (const auto& c : cases) {
    gateway.respond([c](const auto&, httplib::Response& response) {
      response.status = 200;
      if (c.announced) {
        response.set_content(std::string(c.size, 'a'), "text/plain");
        return;
      }
      // httplib calls this again and again with the number of bytes sent so far. Each call sends
      // at most 1 MiB, so the limit plus one byte takes 16 full chunks and a last one of a single
      // byte. Handing back the result of write() ends the answer when the client has closed the
      // connection early.
      response.set_chunked_content_provider("text/plain", [size = c.size](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= size) {
          sink.done();
          return true;
        }
        std::string chunk(std::min<std::size_t>(1 << 20, size - offset), 'a');
        return sink.write(chunk.data(), chunk.size());
      });
    });
    auto answer = call("post_json_native", post_args(gateway.base()));
    if (c.fits) {
      ASSERT_TRUE(answer.ok()) << c.size << ": " << answer.error();
      // get_ref looks at the string in place, without copying 16 MiB just to learn its size.
      EXPECT_EQ(answer.value()["body"].get_ref<const std::string&>().size(), c.size);
    } else {
      EXPECT_EQ(answer.ok() ? "<ok>" : answer.error(), limit_text)
          << c.size << (c.announced ? " announced" : " chunked");
    }
  }
  EXPECT_EQ(std::string(relay::kAnswerTooLarge), "the answer is larger than 16 MiB, the most the relay hands on");
}

TEST_F(RelayTest, RefusedConnectionIsAnErrorSendingRequest) {
  // A port that was free a moment ago and has no listener.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at 0, so bind() lets the system pick a free one, and getsockname() tells
  // which. Closing the socket then leaves a port on which nobody listens.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  int closed_port = ntohs(address.sin_port);
  std::string base = "http://127.0.0.1:" + std::to_string(closed_port);
  // A dispatcher of its own, because the commands in the fixture would refuse any base but the
  // gateway's before trying to connect.
  bridge::Dispatcher closed(executor);
  relay::register_relay_commands(closed, {base, handed});
  auto answer = testing::call(closed, executor, "post_json_native", post_args(base).dump());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().rfind("error sending request for url (" + base + "/api/v1/tasks)", 0), 0u) << answer.error();
}

TEST_F(RelayTest, ArgumentsAreCheckedBeforeAnythingIsSent) {
  json args = upload_args(file_with("a.png", "x"));
  args.erase("fileNameOverride");
  auto answer = call("upload_asset_native", args);
  EXPECT_EQ(answer.ok() ? "<ok>" : answer.error(), "command upload_asset_native missing required key fileNameOverride");
  args = post_args(gateway.base());
  // The payload has to be JSON text in a string. An object in its place is refused and is not
  // turned into text on the way.
  args["payloadJson"] = json::object();
  answer = call("post_json_native", args);
  EXPECT_EQ(answer.ok() ? "<ok>" : answer.error(),
            "invalid args `payloadJson` for command `post_json_native`: invalid type: map, expected a string");
  EXPECT_TRUE(gateway.seen().empty());
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

TEST_F(RelayTest, UploadsReportTheirProgressForTheirOwnFile) {
  std::vector<json> events;
  std::mutex events_mutex;
  bridge::Dispatcher reporting(executor);
  // The list is guarded because the callback may be run by the thread that sends. The event's name
  // is put into the payload so that one list holds both.
  relay::register_relay_commands(reporting, {gateway.base(), handed}, [&](const std::string& event, json payload) {
    std::lock_guard lock(events_mutex);
    payload["event"] = event;
    events.push_back(std::move(payload));
  });
  std::string content(3 * 1024 * 1024, 'x');
  auto path = file_with("big.png", content);
  auto answer = testing::call(reporting, executor, "upload_asset_native", upload_args(path, "big.png").dump());
  ASSERT_TRUE(answer.ok()) << answer.error();
  ASSERT_FALSE(events.empty());
  // Only the last event is checked, as the number of steps before it is not fixed. It must report
  // the whole file, with sentBytes equal to totalBytes, and name the path on disk, by which the
  // page can tell several uploads apart.
  const json& last = events.back();
  EXPECT_EQ(last["event"], "upload-progress");
  EXPECT_EQ(last["filePath"], path.string());
  EXPECT_EQ(last["sentBytes"], content.size());
  EXPECT_EQ(last["totalBytes"], content.size());
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

// The host's renewal of the stored session against the stand-in gateway.
class SessionRefreshTest : public RelayTest {
 protected:
  // The renewal is added to the same dispatcher that carries the commands for loading and saving
  // the session, so their order among each other can be tested. The members are declared in the
  // order in which they need each other: the key store, the secure store over it, the session
  // store, and the context.
  SessionRefreshTest() : secure({&keys}), sessions("io.brushwell.test", secure) {
    relay::register_session_refresh(dispatcher, executor, sessions, gateway.base());
    state::register_commands(dispatcher, context);
  }

  // Saves through the command, as the page would. A failed ASSERT in here ends only this helper,
  // not the test that called it.
  void store(const state::AuthState& state) {
    ASSERT_TRUE(call("save_auth_state", json{{"state", state::auth_state_to_json(state)}}).ok());
  }
  json stored() { return call("load_auth_state", json::object()).value(); }
  // The argument is the access token that the gateway no longer accepts. A renewal is sent only
  // while the store still holds this same token.
  json refresh_args(const std::string& refused) const {
    return {{"gatewayUrl", gateway.base()}, {"accessToken", refused}};
  }

  testing::MemoryKeyStore keys;
  secure_store::SecureStore secure;
  state::SessionStore sessions;
  state::CommandContext context{"io.brushwell.test", "1.0.0", sessions};
};

const state::AuthState kOld{"u-1", "acc-1", "ref-1"};

TEST_F(SessionRefreshTest, RenewsAndStoresBeforeAnyLaterLoadIsAnswered) {
  store(kOld);
  gateway.respond([](const auto&, auto& response) {
    response.status = 200;
    response.set_content(R"({"user_id":"u-1","access_token":"acc-2","refresh_token":"ref-2","expires_in":900})",
                         "application/json");
  });
  // The renewal and a load from a freshly reloaded page, asked together: the load waits.
  std::vector<std::string> order;
  std::optional<bridge::Outcome> renewal;
  std::optional<bridge::Outcome> load;
  // Both commands are issued before drain() runs anything to its end. Without a fixed order the
  // load could answer with acc-1 and the spent ref-1, and the page would go on with a session
  // already replaced.
  dispatcher.call("refresh_auth_state_native", refresh_args("acc-1").dump(), {}, [&](bridge::Outcome outcome) {
    order.push_back("renewal");
    renewal.emplace(std::move(outcome));
  });
  dispatcher.call("load_auth_state", std::nullopt, {}, [&](bridge::Outcome outcome) {
    order.push_back("load");
    load.emplace(std::move(outcome));
  });
  executor.drain();
  ASSERT_TRUE(renewal && renewal->ok());
  EXPECT_EQ(renewal->value()["status"], 200);
  EXPECT_EQ(renewal->value()["stored"], true);
  EXPECT_EQ(order, (std::vector<std::string>{"renewal", "load"}));
  ASSERT_TRUE(load && load->ok());
  EXPECT_EQ(load->value()["access_token"], "acc-2");
  EXPECT_EQ(load->value()["refresh_token"], "ref-2");
  auto seen = gateway.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/v1/auth/refresh");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // The refresh token in the body is all the gateway gets; the access token is not sent along.
  // ref-1 comes from the host's store, as the page did not pass it.
  EXPECT_EQ(seen[0].header("Authorization"), "<absent>");
  EXPECT_EQ(seen[0].body, R"({"refresh_token":"ref-1"})");
}

TEST_F(SessionRefreshTest, AStoreThatHoldsAnotherSessionOrNoneSendsNothing) {
  // With nothing stored the answer is a null state and no status, which tells the page that the
  // gateway was not asked.
  EXPECT_EQ(call("refresh_auth_state_native", refresh_args("acc-1")).value(), json({{"state", nullptr}}));
  store(kOld);
  // Renewed already by an earlier call: its refresh token is spent, the stored session is the answer.
  auto answer = call("refresh_auth_state_native", refresh_args("acc-0"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value()["state"]["access_token"], "acc-1");
  EXPECT_TRUE(gateway.seen().empty());
}

// Only an answer with all three parts of a session replaces the stored one. The second case has
// status 200 but no refresh token; storing it would leave a session that could not be renewed
// again. The gateway's status and body are passed on in each case, with stored saying that nothing
// was saved.
TEST_F(SessionRefreshTest, RefusalsAndAnswersWithoutAWholeSessionKeepTheStoredOne) {
  struct Case {
    int status;
    const char* body;
  };
  for (const Case& c : {Case{401, R"({"detail":"invalid_token"})"},
                        Case{200, R"({"user_id":"u-1","access_token":"acc-2"})"}, Case{200, "not json"}}) {
    store(kOld);
    gateway.respond([c](const auto&, auto& response) {
      response.status = c.status;
      response.set_content(c.body, "application/json");
    });
    auto answer = call("refresh_auth_state_native", refresh_args("acc-1"));
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value()["status"], c.status) << c.body;
    EXPECT_EQ(answer.value()["body"], c.body);
    EXPECT_EQ(answer.value()["stored"], false) << c.body;
    EXPECT_EQ(stored()["access_token"], "acc-1") << c.body;
  }
}

TEST_F(SessionRefreshTest, NoAnswerIsAFailureAndTheQueueMovesOn) {
  store(kOld);
  // A second dispatcher over the same executor and session store, pointed at a port where no
  // server is expected. The load at the end goes through the fixture's dispatcher and shows that
  // the failed renewal does not hold up later commands.
  bridge::Dispatcher unanswered(executor);
  relay::register_session_refresh(unanswered, executor, sessions, "http://127.0.0.1:9");
  auto answer = testing::call(unanswered, executor, "refresh_auth_state_native",
                              json{{"gatewayUrl", "http://127.0.0.1:9"}, {"accessToken", "acc-1"}}.dump());
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().find("error sending request for url"), std::string::npos) << answer.error();
  EXPECT_EQ(stored()["access_token"], "acc-1");
}

TEST_F(SessionRefreshTest, TheRefreshTokenGoesOnlyToTheConfiguredGateway) {
  store(kOld);
  GatewayStub elsewhere;
  auto answer = call("refresh_auth_state_native", json{{"gatewayUrl", elsewhere.base()}, {"accessToken", "acc-1"}});
  EXPECT_EQ(answer.ok() ? "<ok>" : answer.error(), "the relay sends only to the configured gateway (" + gateway.base() +
                                                       "), not to `" + elsewhere.base() + "`");
  // Nor through a redirect the gateway answers with.
  gateway.respond([&](const auto&, auto& response) {
    // A 307 would repeat the POST, and the body with the refresh token would go to the other
    // server, so the command fails without following it.
    response.status = 307;
    response.set_header("Location", elsewhere.base() + "/api/v1/auth/refresh");
  });
  answer = call("refresh_auth_state_native", refresh_args("acc-1"));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().rfind("error following redirect for url (", 0), 0u) << answer.error();
  EXPECT_TRUE(elsewhere.seen().empty());
  EXPECT_EQ(stored()["refresh_token"], "ref-1");
}

}  // namespace

namespace {

// The start prepared by the host for the first entry document.
class StartSessionTest : public SessionRefreshTest {
 protected:
  // One handler serves both questions of a start: the path for the profile gets me_status, and
  // every other path gets workflows_body with 200. Both members are read at each request, so a
  // test can change them between two starts. The username holds markup on purpose, for the check
  // of the written document.
  StartSessionTest() {
    gateway.respond([this](const httplib::Request& request, httplib::Response& response) {
      bool me = request.path == "/api/v1/me";
      response.status = me ? me_status : 200;
      response.set_content(me ? R"({"user_id":"u-1","username":"</script><b>ann"})" : workflows_body,
                           "application/json");
    });
  }
  // Runs a whole start: begin() asks, drain() lets the answers come in, and take() hands the data
  // over. A second take() must yield nothing. Going through text and back gives plain json to
  // compare and shows that the data can be written out.
  std::optional<json> start() {
    relay::StartSession start(executor, sessions, gateway.base(), "1.3.2");
    start.begin();
    executor.drain();
    auto data = start.take();
    EXPECT_FALSE(start.take()) << "handed over once only";
    if (!data) return std::nullopt;
    return json::parse(data->dump());
  }

  int me_status = 200;
  std::string workflows_body = R"([{"workflow_key":"t2i"}])";
};

TEST_F(StartSessionTest, ASignedInStartCarriesTheSessionTheProfileAndTheWorkflows) {
  store(kOld);
  auto data = start();
  ASSERT_TRUE(data);
  EXPECT_EQ((*data)["version"], "1.3.2");
  EXPECT_EQ((*data)["session"]["auth"],
            json::parse(R"({"user_id":"u-1","access_token":"acc-1","refresh_token":"ref-1"})"));
  EXPECT_EQ((*data)["session"]["me"]["username"], "</script><b>ann");
  EXPECT_EQ((*data)["session"]["workflows"][0]["workflow_key"], "t2i");
  auto seen = gateway.seen();
  // One request for the profile and one for the workflows, both with the stored access token.
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& request : seen) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("Authorization"), "Bearer acc-1");
  }

  // Written into the document, no text of the gateway's can end the data block.
  std::string document =
      resources::with_start_data("<html><head><title>x</title></head><body></body></html>", data->dump());
  // From the opening tag, the first "</script>" must be the block's own end, with the rest of the
  // page right behind it. Had the username been written as it is, the search would stop inside it
  // and the next comparison would fail.
  auto open = document.find("<script type=\"application/json\" id=\"brushwell-start\">");
  ASSERT_NE(open, std::string::npos);
  auto close = document.find("</script>", open);
  EXPECT_EQ(document.substr(close), "</script></head><body></body></html>");
  std::string block = document.substr(open, close - open);
  // The search starts at 1 to skip the "<" of the opening tag itself. No other one may follow,
  // which rules out tags and comments of every kind, not only "</script>".
  EXPECT_EQ(block.find('<', 1), std::string::npos);
  // Whatever replaces the "<" has to be undone by a JSON parser, so that the page reads the same
  // username the gateway sent.
  EXPECT_EQ(json::parse(block.substr(block.find('>') + 1)), *data);
}

TEST_F(StartSessionTest, WithoutAUsableAnswerOnlyTheVersionIsHandedOver) {
  // No stored session: nothing is asked of the gateway.
  auto none = start();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->contains("session"));
  EXPECT_TRUE(gateway.seen().empty());

  store(kOld);
  // One refused question is enough to drop the whole session, although the workflows are still
  // answered with 200. The page then starts with the version alone, just as it does without a
  // stored session.
  me_status = 401;
  auto refused = start();
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->contains("session"));
  EXPECT_EQ(refused->value("version", ""), "1.3.2");

  me_status = 200;
  // Valid JSON with status 200, but an object where a list is expected, so it counts as no answer.
  workflows_body = R"({"not":"a list"})";
  auto odd = start();
  ASSERT_TRUE(odd);
  EXPECT_FALSE(odd->contains("session"));
}

TEST_F(StartSessionTest, AnAnswerArrivingAfterTheDocumentWasServedIsDropped) {
  store(kOld);
  relay::StartSession start(executor, sessions, gateway.base(), "1.3.2");
  start.begin();
  // Taken before drain(), so no answer of the gateway has been handled yet. The document does not
  // wait for it and gets the version only; the answers that drain() then brings in must not make a
  // second take() yield data.
  auto early = start.take();
  executor.drain();
  ASSERT_TRUE(early);
  EXPECT_FALSE(early->contains("session"));
  EXPECT_FALSE(start.take());
}

}  // namespace
}  // namespace bw
