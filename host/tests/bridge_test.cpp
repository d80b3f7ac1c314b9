/*
 * Drives the command dispatcher with an executor whose queues the tests run themselves, and checks
 * replies, error texts and the order of answers. The fixture's echo commands return the argument
 * they decoded, so a reply shows directly how decoding went. Tests about order or memory call the
 * dispatcher and drain the executor by hand, while the others use the fixture's call helper. The
 * last tests assemble the application's configuration under environment variables, which belong to
 * the whole process and are therefore unset again.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "bridge/dispatcher.hpp"
#include "state/session_commands.hpp"
#include "test_support.hpp"

namespace bw {
namespace {

using bridge::Args;
using bridge::Dispatcher;
using bridge::Outcome;
using nlohmann::json;
using testing::QueueExecutor;

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() : dispatcher(executor) {
    // The echo commands share one pattern: a decoding failure is returned as the outcome, so the
    // caller sees the decoder's own text.
    dispatcher.add_sync("echo_text", [](const Args& args) -> Outcome {
      auto text = args.text("text");
      if (!text) return text.failure();
      return json(*text);
    });
    dispatcher.add_sync("echo_optional", [](const Args& args) -> Outcome {
      auto text = args.optional_text("fileNameOverride");
      if (!text) return text.failure();
      // Two layers are opened here: the result has already been checked for failure, and the
      // optional inside it is empty for an absent or null argument.
      return *text ? json(**text) : json(nullptr);
    });
    dispatcher.add_sync("echo_list", [](const Args& args) -> Outcome {
      auto list = args.text_list("accept");
      if (!list) return list.failure();
      return json(*list);
    });
    dispatcher.add_sync("echo_bytes", [](const Args& args) -> Outcome {
      auto bytes = args.bytes("bytes");
      if (!bytes) return bytes.failure();
      // The bytes are widened to int, so 0, 7 and 255 come back as a JSON array of those numbers.
      return json(std::vector<int>(bytes->data, bytes->data + bytes->size));
    });
  }

  Outcome call(const std::string& name, const std::optional<std::string>& args = std::nullopt,
               bridge::BinaryArgs binary = {}) {
    return testing::call(dispatcher, executor, name, args, std::move(binary));
  }

  // Declared before the dispatcher, because members are constructed in declaration order and the
  // dispatcher is constructed from the executor.
  QueueExecutor executor;
  Dispatcher dispatcher;
};

// Command names are matched by exact letter case, so Echo_text is unknown although echo_text
// exists. A call without any argument text reports a missing key just as an empty object does.
TEST_F(BridgeTest, UnknownCommandAndMissingKeyUseTheExactTexts) {
  EXPECT_EQ(call("Echo_text", R"({"text":"x"})").error(), "Command Echo_text not found");
  EXPECT_EQ(call("echo_text").error(), "command echo_text missing required key text");
  EXPECT_EQ(call("echo_list", "{}").error(), "command echo_list missing required key accept");
}

// The texts separate a wrong type from a wrong value: 300 and -1 are integers outside 0 to 255 and
// give an invalid value, while 1.5 is not an integer and gives an invalid type. For a list, a bad
// element is reported under the key of the whole list.
TEST_F(BridgeTest, WrongTypesNameTheKeyTheCommandAndTheMismatch) {
  struct Case {
    const char* command;
    const char* args;
    const char* expected;
  } cases[] = {
      {"echo_text", R"({"text":5})",
       "invalid args `text` for command `echo_text`: invalid type: integer `5`, expected a string"},
      {"echo_text", R"({"text":null})",
       "invalid args `text` for command `echo_text`: invalid type: null, expected a string"},
      {"echo_optional", R"({"fileNameOverride":[1]})",
       "invalid args `fileNameOverride` for command `echo_optional`: invalid type: sequence, expected a string"},
      {"echo_list", R"({"accept":"png"})",
       "invalid args `accept` for command `echo_list`: invalid type: string \"png\", expected a sequence"},
      {"echo_list", R"({"accept":["png",true]})",
       "invalid args `accept` for command `echo_list`: invalid type: boolean `true`, expected a string"},
      {"echo_bytes", R"({"bytes":[1,300]})",
       "invalid args `bytes` for command `echo_bytes`: invalid value: integer `300`, expected u8"},
      {"echo_bytes", R"({"bytes":[-1]})",
       "invalid args `bytes` for command `echo_bytes`: invalid value: integer `-1`, expected u8"},
      {"echo_bytes", R"({"bytes":[1.5]})",
       "invalid args `bytes` for command `echo_bytes`: invalid type: floating point `1.5`, expected u8"},
      {"echo_bytes", R"({"bytes":{"0":1}})",
       "invalid args `bytes` for command `echo_bytes`: invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args).error(), c.expected) << c.args;
}

TEST_F(BridgeTest, HostileArgumentTextNeverReachesTheBody) {
  // Only the start of the message is looked for, so the parser's wording after it is free to vary.
  EXPECT_NE(call("echo_text", "{not json").error().find("invalid args for command `echo_text`"), std::string::npos);
  EXPECT_NE(call("echo_text", "[1,2]").error().find("expected a map"), std::string::npos);
  // A huge string is quoted only in part.
  std::string huge(1 << 20, 'a');
  auto failure = call("echo_list", json{{"accept", huge}}.dump()).error();
  // The argument holds 1,048,576 characters, yet the failure text has to stay below 200 bytes.
  EXPECT_LT(failure.size(), 200u);
  EXPECT_NE(failure.find("expected a sequence"), std::string::npos);
  // Invalid UTF-8 inside the argument text is a reader error, not a crash.
  EXPECT_FALSE(call("echo_text", std::string("{\"text\":\"\xff\"}")).ok());
}

TEST_F(BridgeTest, OptionalTextAcceptsNullOrAbsence) {
  EXPECT_TRUE(call("echo_optional").value().is_null());
  EXPECT_TRUE(call("echo_optional", R"({"fileNameOverride":null})").value().is_null());
  EXPECT_EQ(call("echo_optional", R"({"fileNameOverride":"a.png"})").value(), "a.png");
  // An empty list is a value of its own and is not treated like a missing argument.
  EXPECT_EQ(call("echo_list", R"({"accept":[]})").value(), json::array());
}

// The first call carries the bytes only as binary data and the second only as JSON; the command
// body is the same and cannot tell them apart.
TEST_F(BridgeTest, TypedArrayArgumentTakesPrecedenceOverJson) {
  bridge::BinaryArgs binary;
  binary["bytes"] = bridge::Bytes::from_vector({0, 7, 255});
  EXPECT_EQ(call("echo_bytes", "{}", binary).value(), json({0, 7, 255}));
  EXPECT_EQ(call("echo_bytes", R"({"bytes":[1,2]})").value(), json({1, 2}));
}

// Follows one async call step by step: the call only queues a task, running that task produces the
// outcome, and the callback fires when the main queue is drained.
TEST_F(BridgeTest, AsyncCommandsDecodeAndRunInTheBackgroundAndAnswerOnMain) {
  bool ran_in_background = false;
  dispatcher.add_async("slow", [&](const Args& args) -> Outcome {
    ran_in_background = true;
    auto text = args.text("path");
    if (!text) return text.failure();
    return json(*text + "!");
  });
  std::optional<Outcome> answer;
  dispatcher.call("slow", R"({"path":"x"})", {}, [&](Outcome outcome) { answer = std::move(outcome); });
  // Stops the test if nothing was queued, because the task is taken from the front of the queue
  // below.
  ASSERT_EQ(executor.background.size(), 1u);
  EXPECT_FALSE(answer);
  executor.background.front()();
  // The task was run by hand, so it is also taken out of the queue by hand before the next call.
  executor.background.clear();
  EXPECT_TRUE(ran_in_background);
  EXPECT_FALSE(answer) << "the answer must wait for the main thread";
  executor.drain();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value(), "x!");
  // Decoding failures of async commands come from inside the task too.
  EXPECT_EQ(call("slow", "{}").error(), "command slow missing required key path");
}

TEST_F(BridgeTest, SyncCallsWaitForAPendingDialogCommand) {
  bridge::Reply pending;
  // Moving the reply out of the command keeps it unanswered after the body has returned, which is
  // how an open dialog looks to the dispatcher.
  dispatcher.add_deferred("dialog", [&](const Args&, bridge::Reply reply) { pending = std::move(reply); });
  std::vector<std::string> order;
  dispatcher.call("dialog", std::nullopt, {}, [&](Outcome) { order.push_back("dialog"); });
  dispatcher.call("echo_text", R"({"text":"after"})", {}, [&](Outcome) { order.push_back("echo"); });
  executor.drain();
  EXPECT_TRUE(order.empty()) << "the second sync call must queue behind the open dialog";
  // Answering the dialog releases the queue, and the drain that follows then runs the waiting
  // echo.
  pending(json(nullptr));
  executor.drain();
  EXPECT_EQ(order, (std::vector<std::string>{"dialog", "echo"}));
}

TEST_F(BridgeTest, ABodyThatThrowsFailsOnlyItsCall) {
  dispatcher.add_sync("explode", [](const Args&) -> Outcome { throw std::runtime_error("boom"); });
  EXPECT_EQ(call("explode").error(), "boom");
  EXPECT_EQ(call("echo_text", R"({"text":"still here"})").value(), "still here");
}

// The thrown 42 is not a std::exception and has no text to pass on, hence the general message.
// Each further call also proves that the one before it released the queue, since a deferred
// command that still counted as open would hold back the next.
TEST_F(BridgeTest, ADialogCommandThatThrowsAnythingFailsAndFreesTheQueue) {
  dispatcher.add_deferred("odd_dialog", [](const Args&, bridge::Reply) { throw 42; });
  dispatcher.add_deferred("std_dialog", [](const Args&, bridge::Reply) { throw std::runtime_error("no portal"); });
  EXPECT_EQ(call("odd_dialog").error(), "unknown failure");
  EXPECT_EQ(call("std_dialog").error(), "no portal");
  EXPECT_EQ(call("echo_text", R"({"text":"next"})").value(), "next");
}

// Runs `body` in a child process whose address space ends `headroom` bytes above what it
// uses now, so that the next large allocation fails; answers the child's exit status.
int with_memory_limit(std::size_t headroom, const std::function<bool()>& body) {
  // The limit is set in a forked child, so it ends with that process and the test runner keeps its
  // full address space.
  pid_t child = ::fork();
  if (child == 0) {
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      // The first number in statm is the total virtual size in pages, the same quantity that
      // RLIMIT_AS restricts.
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    // With 50,000 pages of 4096 bytes and 16 MiB of headroom, the limit is 204,800,000 +
    // 16,777,216 = 221,577,216 bytes.
    rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + headroom;
    rlimit cap{limit, limit};
    // Exit code 2 means the limit could not be set up, which keeps that case apart from a failed
    // body (1) and an escaped throw (3). The child leaves through _exit, so it does not run the
    // exit handlers inherited from the test runner.
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(2);
    bool passed = false;
    try {
      passed = body();
    } catch (...) {
      ::_exit(3);  // a throw that escaped the dispatcher
    }
    ::_exit(passed ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // This is the raw wait status, in which exit code 1 reads as 256 on Linux, so callers unpack it
  // with WIFEXITED and WEXITSTATUS.
  return status;
}

// The text is 64 MiB and the headroom 16 MiB, so decoding it cannot get the memory it needs. Both
// a sync and an async command are tried, because an async one decodes inside its background task.
TEST_F(BridgeTest, ArgumentsTooLargeForMemoryFailTheCallAndTheProcessLives) {
  dispatcher.add_async("echo_async", [](const Args& args) -> Outcome {
    auto text = args.text("text");
    if (!text) return text.failure();
    return json(text->size());
  });
  // Made before the limit: reading it needs as much again.
  const std::string huge = R"({"text":")" + std::string(64 << 20, 'a') + R"("})";
  for (const char* command : {"echo_text", "echo_async"}) {
    std::optional<std::string> text = huge;  // handed over, never copied, once memory is short
    int status = with_memory_limit(16 << 20, [&] {
      std::optional<Outcome> outcome;
      dispatcher.call(command, std::move(text), {}, [&](Outcome answer) { outcome = std::move(answer); });
      executor.drain();
      bool answered = outcome && !outcome->ok() && outcome->error() == "Cannot allocate memory (os error 12)";
      // Written to stderr because an expectation that fails in the child would not be recorded in
      // the parent, which sees only the exit status.
      if (!answered) std::fprintf(stderr, "%s: %s\n", command, outcome ? bridge::reply_text(*outcome).c_str() : "-");
      // A small second call under the same limit shows that the dispatcher still works after the
      // failure.
      return answered && call("echo_text", R"({"text":"alive"})").ok();
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << ": status " << status;
  }
}

// The keys are in alphabetical order, as nlohmann::json sorts them, so error comes before ok and
// ok before value.
TEST(ReplyText, CarriesValueOrFailureAsJson) {
  EXPECT_EQ(bridge::reply_text(Outcome(json(nullptr))), R"({"ok":true,"value":null})");
  EXPECT_EQ(bridge::reply_text(Outcome(fail("save_cancelled"))), R"({"error":"save_cancelled","ok":false})");
  // Invalid UTF-8 from the system becomes U+FFFD rather than breaking the reply.
  EXPECT_EQ(bridge::reply_text(Outcome(json(std::string("a\xff")))), "{\"ok\":true,\"value\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace bw

#include "main/app_config.hpp"

namespace bw {
namespace {

// The same two values are tried in both kinds of run: a normal run ignores the good and the bad
// one alike, while an automation run takes the first and fails on the ftp address. All four
// configurations are assembled before the first assertion, so a failing one cannot leave the
// variable set.
TEST(AppConfig, EnvironmentOverridesApplyOnlyToAutomationRuns) {
  ::setenv("BRUSHWELL_GATEWAY_URL", "http://127.0.0.1:9999", 1);
  auto normal = app::assemble_config(app::LaunchOptions{false, {}});
  auto automation = app::assemble_config(app::LaunchOptions{true, {}});
  ::setenv("BRUSHWELL_GATEWAY_URL", "ftp://nope", 1);
  auto broken = app::assemble_config(app::LaunchOptions{true, {}});
  auto ignored = app::assemble_config(app::LaunchOptions{false, {}});
  ::unsetenv("BRUSHWELL_GATEWAY_URL");
  ASSERT_TRUE(normal.ok());
  EXPECT_NE(normal->gateway_url, "http://127.0.0.1:9999");
  EXPECT_EQ(automation->gateway_url, "http://127.0.0.1:9999");
  EXPECT_FALSE(broken.ok());
  EXPECT_TRUE(ignored.ok());
  EXPECT_EQ(normal->version, "1.3.2");
}

// The accepted range is 100 to 60000, tested at both ends and one step beyond each. An empty text
// counts as no setting and gives 0, and so does a sound value outside an automation run.
TEST(AppConfig, TaskListReloadIntervalIsTakenOnlyInAutomationRunsAndOnlyWhenSound) {
  struct Case {
    const char* text;
    bool automation;
    bool ok;
    unsigned ms;
  };
  const Case cases[] = {
      {"250", true, true, 250},  {"250", false, true, 0},
      {"100", true, true, 100},  {"60000", true, true, 60000},
      {"99", true, false, 0},    {"60001", true, false, 0},
      {"-5", true, false, 0},    {"2.5", true, false, 0},
      {"250ms", true, false, 0}, {"99999999999999999999", true, false, 0},
      {"", true, true, 0},
  };
  for (const auto& c : cases) {
    ::setenv("BRUSHWELL_TASKS_RELOAD_MS", c.text, 1);
    auto config = app::assemble_config(app::LaunchOptions{c.automation, {}});
    EXPECT_EQ(config.ok(), c.ok) << c.text;
    // The interval is compared only when there is a configuration, so the 0 in the failing rows is
    // just a filler.
    if (config.ok()) EXPECT_EQ(config->tasks_reload_ms, c.ms) << c.text;
  }
  ::unsetenv("BRUSHWELL_TASKS_RELOAD_MS");
}

}  // namespace
}  // namespace bw
