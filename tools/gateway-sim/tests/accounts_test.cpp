/*
 * Exercises sign-up, login, token refresh, password reset and suspension by sending HTTP requests
 * to a simulator that each test starts for itself. Settings are changed before start(), then
 * register_user supplies a session whose tokens and password the later requests use. One-time
 * codes are read back through the simulator's own /dev/otp endpoint, which also shows when a code
 * no longer exists. Tests of expiry sleep in real time, slightly longer than the one-second limits
 * they configure.
 */
#include <thread>

#include "sim_client.hpp"

namespace bw::gateway_sim {
namespace {

using namespace bw::gateway_sim::testing;

class AccountsTest : public SimTest {};

// A new account holds 100 credits, and the ledger must explain them with a single entry of the
// same amount.
TEST_F(AccountsTest, RegisteredUserSignsInByNameOrEmailAndSeesProfile) {
  start();
  Session s = register_user("alice");
  ASSERT_FALSE(s.access_token.empty());

  Reply me = get("/api/v1/me", s.access_token);
  ASSERT_EQ(me.status, 200);
  json profile = me.js();
  EXPECT_EQ(profile["user_id"], s.user_id);
  EXPECT_EQ(profile["username"], "alice");
  EXPECT_EQ(profile["email"], "alice@example.com");
  EXPECT_EQ(profile["status"], "active");
  EXPECT_EQ(profile["credit_balance"], 100);
  EXPECT_EQ(profile["active_tasks"], 0);

  json ledger = get("/api/v1/credits/ledger", s.access_token).js();
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0]["reason"], "admin_adjust");
  EXPECT_EQ(ledger[0]["delta"], 100);

  for (std::string account : {"alice", "Alice@Example.com"}) {
    Reply login = post("/api/v1/auth/login", {{"account", account}, {"password", s.password}});
    ASSERT_EQ(login.status, 200) << account;
    EXPECT_EQ(login.js()["user_id"], s.user_id);
    EXPECT_EQ(get("/api/v1/me", login.js()["access_token"]).status, 200);
  }
  // An existing name with a wrong password and a name that does not exist must get the same status
  // and text, so the answer does not tell which accounts exist.
  for (std::string account : {"alice", "nobody"}) {
    Reply wrong = post("/api/v1/auth/login", {{"account", account}, {"password", "not-the-password"}});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.detail(), "账号或密码错误。");
  }
}

TEST_F(AccountsTest, RegistrationRefusesBadInputWithClearDetail) {
  start();
  register_user("taken");
  ASSERT_EQ(post("/api/v1/auth/send-otp", {{"email", "new@example.com"}, {"purpose", "register"}}).status, 200);
  std::string code = otp_for("new@example.com", "register");
  ASSERT_FALSE(code.empty());
  // Picks a value that is certain to differ from the real code, even if that happens to be 000000.
  std::string wrong_code = code == "000000" ? "111111" : "000000";

  struct Case {
    const char* name;
    json body;
    long status;
  };
  const json good = {{"username", "newbie"},
                     {"email", "new@example.com"},
                     {"password", "long-enough-1"},
                     {"otp_code", code}};
  // Copies the good body and changes one field; a null value removes the key instead of sending
  // null. Since the rest stays valid, a refusal can be pinned on that field.
  auto with = [&](const char* key, json value) {
    json b = good;
    if (value.is_null())
      b.erase(key);
    else
      b[key] = value;
    return b;
  };
  // Statuses separate malformed fields (422), values already in use (409) and a wrong code (400).
  // "TAKEN" must collide with "taken", so user names are compared without regard to case. Only one
  // row sends a wrong code, which keeps the count of failed attempts low enough for the code to be
  // used further down.
  const Case cases[] = {
      {"missing username", with("username", nullptr), 422},
      {"password not text", with("password", 12345678), 422},
      {"bad email", with("email", "not-an-email"), 422},
      {"short password", with("password", "short"), 422},
      {"bad username", with("username", "a b"), 422},
      {"taken username", with("username", "TAKEN"), 409},
      {"taken email", with("email", "taken@example.com"), 409},
      {"wrong code", with("otp_code", wrong_code), 400},
      {"body is a list", json::array({1, 2}), 422},
  };
  for (const auto& c : cases) {
    Reply r = post("/api/v1/auth/register", c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_FALSE(r.detail().empty()) << c.name;
  }
  // Sent raw because the text is cut off and could not be built as a json value. A body that does
  // not parse gets 400, while one that parses but has the wrong shape gets 422.
  Reply malformed = post_raw("/api/v1/auth/register", "{\"username\": ", {"Content-Type: application/json"});
  EXPECT_EQ(malformed.status, 400);
  // The client reads "column"/"at line" as a local storage problem; parser wording must not leak.
  EXPECT_EQ(malformed.detail().find("column"), std::string::npos);
  EXPECT_EQ(malformed.detail().find("line"), std::string::npos);

  // The code survived the failed attempts above (fewer than five) and now works once.
  EXPECT_EQ(post("/api/v1/auth/register", good).status, 200);
  // The email now belongs to an account, and that conflict is reported even though the code has
  // been used up as well.
  EXPECT_EQ(post("/api/v1/auth/register", with("username", "another")).status, 409);
  // A fresh name and a fresh address leave the code as the only possible reason for the refusal.
  json elsewhere = good;
  elsewhere["username"] = "newbie2";
  elsewhere["email"] = "other@example.com";
  Reply reused = post("/api/v1/auth/register", elsewhere);
  EXPECT_EQ(reused.status, 400) << "a code belongs to its address and is used up";

  Reply taken = post("/api/v1/auth/send-otp", {{"email", "taken@example.com"}, {"purpose", "register"}});
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(post("/api/v1/auth/send-otp", {{"email", "x@example.com"}, {"purpose", "other"}}).status, 422);
}

// Five wrong codes use up the attempts, so the sixth request fails although it carries the right
// code.
TEST_F(AccountsTest, CodeIsVoidAfterFiveWrongAttempts) {
  start();
  ASSERT_EQ(post("/api/v1/auth/send-otp", {{"email", "bob@example.com"}, {"purpose", "register"}}).status, 200);
  std::string code = otp_for("bob@example.com", "register");
  std::string wrong = code == "999999" ? "888888" : "999999";
  json body = {{"username", "bob"}, {"email", "bob@example.com"}, {"password", "long-enough-1"}, {"otp_code", wrong}};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(post("/api/v1/auth/register", body).status, 400);
  body["otp_code"] = code;
  Reply late = post("/api/v1/auth/register", body);
  EXPECT_EQ(late.status, 400);
  // The code is gone from the lookup too, not merely refused at registration.
  EXPECT_EQ(get("/dev/otp?email=bob@example.com&purpose=register").status, 404);
}

// Walks one session through access expiry, rotation, a repeated refresh inside the grace period
// and another after it. Both limits are one second, so the requests between the sleeps have to
// finish within that time.
TEST_F(AccountsTest, AccessTokenExpiresAndRefreshTokenRotatesWithGrace) {
  config.access_ttl_sec = 1;
  config.refresh_grace_sec = 1;
  start();
  Session s = register_user("carol");
  EXPECT_EQ(get("/api/v1/me", s.access_token).status, 200);
  // 1200 ms leaves a margin of 200 ms over the one-second lifetime.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  Reply expired = get("/api/v1/me", s.access_token);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.detail(), "invalid_token");

  // The access token has already expired here, so a refresh must depend on the refresh token
  // alone.
  Reply first = post("/api/v1/auth/refresh", {{"refresh_token", s.refresh_token}});
  ASSERT_EQ(first.status, 200) << first.body;
  json pair = first.js();
  EXPECT_EQ(pair["user_id"], s.user_id);
  EXPECT_NE(pair["refresh_token"], s.refresh_token);
  EXPECT_EQ(get("/api/v1/me", pair["access_token"]).status, 200);

  // A second refresh racing the first with the same old token still gets its own pair.
  Reply racing = post("/api/v1/auth/refresh", {{"refresh_token", s.refresh_token}});
  ASSERT_EQ(racing.status, 200);
  EXPECT_EQ(get("/api/v1/me", racing.js()["access_token"]).status, 200);

  // The wait starts after both refreshes, so the one-second grace is over whether it counts from
  // the first use or the last.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  Reply stale = post("/api/v1/auth/refresh", {{"refresh_token", s.refresh_token}});
  EXPECT_EQ(stale.status, 401);
  EXPECT_EQ(stale.detail(), "invalid_token");
  // Replaying the stale token must not end the session that grew out of it. The newer token was
  // never exchanged, so the grace period does not limit it.
  EXPECT_EQ(post("/api/v1/auth/refresh", {{"refresh_token", pair["refresh_token"]}}).status, 200);
  // An unknown token is a failed sign-in (401), while a body without the field is a malformed
  // request (422).
  EXPECT_EQ(post("/api/v1/auth/refresh", {{"refresh_token", "bwr_forged"}}).status, 401);
  EXPECT_EQ(post("/api/v1/auth/refresh", json::object()).status, 422);
}

// Strict mode removes the grace period that the previous test depends on, so an old token fails
// straight after its first use.
TEST_F(AccountsTest, StrictRefreshTokensWorkExactlyOnce) {
  config.strict_refresh = true;
  start();
  Session s = register_user("cleo");
  Reply first = post("/api/v1/auth/refresh", {{"refresh_token", s.refresh_token}});
  ASSERT_EQ(first.status, 200) << first.body;
  json pair = first.js();

  // No grace: the same token a moment later is refused, and refusing it ends nothing else.
  Reply again = post("/api/v1/auth/refresh", {{"refresh_token", s.refresh_token}});
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(again.detail(), "invalid_token");
  EXPECT_EQ(get("/api/v1/me", pair["access_token"]).status, 200);
  // The single-use rule must hold for the successor as well, not just for the token issued at
  // registration.
  Reply next = post("/api/v1/auth/refresh", {{"refresh_token", pair["refresh_token"]}});
  ASSERT_EQ(next.status, 200);
  EXPECT_EQ(post("/api/v1/auth/refresh", {{"refresh_token", pair["refresh_token"]}}).status, 401);
}

// After a reset, the tokens issued earlier and the old password must all stop working, and only
// the new password signs in.
TEST_F(AccountsTest, PasswordResetReplacesPasswordAndEndsSessions) {
  start();
  Session s = register_user("dave");
  ASSERT_EQ(post("/api/v1/auth/send-otp", {{"email", s.email}, {"purpose", "forgot_password"}}).status, 200);
  std::string code = otp_for(s.email, "forgot_password");
  ASSERT_FALSE(code.empty());
  Reply reset = post("/api/v1/auth/forgot-password",
                     {{"email", s.email}, {"otp_code", code}, {"new_password", "brand-new-pass-2"}});
  ASSERT_EQ(reset.status, 200) << reset.body;

  EXPECT_EQ(get("/api/v1/me", s.access_token).status, 401);
  EXPECT_EQ(post("/api/v1/auth/refresh", {{"refresh_token", s.refresh_token}}).status, 401);
  EXPECT_EQ(post("/api/v1/auth/login", {{"account", "dave"}, {"password", s.password}}).status, 401);
  EXPECT_EQ(post("/api/v1/auth/login", {{"account", "dave"}, {"password", "brand-new-pass-2"}}).status, 200);

  // An unknown address is answered like a known one, but no code exists for it.
  EXPECT_EQ(post("/api/v1/auth/send-otp", {{"email", "ghost@example.com"}, {"purpose", "forgot_password"}}).status,
            200);
  // The lookup gives the truth that the 200 above hides from the caller.
  EXPECT_EQ(get("/dev/otp?email=ghost@example.com&purpose=forgot_password").status, 404);
  // A made-up code for an unknown address gets 400, the status a wrong code gets at registration,
  // so this step does not single out the address either.
  EXPECT_EQ(post("/api/v1/auth/forgot-password",
                 {{"email", "ghost@example.com"}, {"otp_code", "123456"}, {"new_password", "whatever-123"}})
                .status,
            400);
}

// Suspension applies to a session opened before it and to a login with the right password. The 403
// with its own detail lets a client tell this from an expired token, which gets 401.
TEST_F(AccountsTest, SuspendedAccountIsRefusedEverywhere) {
  start();
  Session s = register_user("erin");
  ASSERT_EQ(post("/dev/user-status", {{"account", "erin"}, {"status", "suspended"}}).status, 200);
  // The three replies are collected before the loop body runs, so each request is sent even if an
  // earlier reply fails its check.
  for (const Reply& r :
       {get("/api/v1/me", s.access_token), post("/api/v1/auth/login", {{"account", "erin"}, {"password", s.password}}),
        post("/api/v1/auth/refresh", {{"refresh_token", s.refresh_token}})}) {
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.detail(), "user_suspended");
  }
}

// Tries five paths with three headers each: none at all, an unknown bearer token and another
// scheme. All fifteen requests must end in the same 401 and detail.
TEST_F(AccountsTest, ProtectedEndpointsNeedAValidBearerToken) {
  start();
  const char* paths[] = {"/api/v1/me", "/api/v1/workflows", "/api/v1/tasks", "/api/v1/payments/orders",
                         "/api/v1/credits/ledger"};
  for (const char* path : paths) {
    for (std::string header : {"", "Authorization: Bearer nonsense", "Authorization: Basic abc"}) {
      // Built by hand so that the header can be left out or use a scheme other than Bearer.
      Request req{"GET", url(path), "", false, {}};
      if (!header.empty()) req.headers.push_back(header);
      Reply r = send(req);
      EXPECT_EQ(r.status, 401) << path << " " << header;
      EXPECT_EQ(r.detail(), "invalid_token");
    }
  }
}

}  // namespace
}  // namespace bw::gateway_sim
