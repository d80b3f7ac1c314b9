/*
 * Serves sign-up, sign-in, password reset, token refresh and the profile of the simulated gateway,
 * and checks bearer tokens for its other routes. A mailed code is stored as a hash by send-otp and
 * used up by consume_otp during registration or reset; registration, login and refresh all end in
 * issue_tokens, whose access token authenticate later looks up by hash. The handlers share the
 * database in `ctx` and hold its lock only around queries, leaving password hashing outside. A
 * failed check ends the request through fail, so the lines after it may rely on the check.
 */
#include "accounts.hpp"

#include <algorithm>
#include <cctype>

#include "clock.hpp"
#include "ledger.hpp"
#include "security.hpp"

namespace bw::gateway_sim {

namespace {

// Wrong guesses allowed per code: the fifth one deletes it.
constexpr int kMaxOtpAttempts = 5;

std::string lower_ascii(std::string text) {
  // Taking the byte as unsigned matters: std::tolower is undefined for negative values, which
  // bytes above 0x7F would be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Counts code points by skipping UTF-8 continuation bytes, which have the form 10xxxxxx. "中a" is
// four bytes, E4 B8 AD 61, and counts as 2.
size_t utf8_length(const std::string& text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

// A plain address check: one "@", a dotted domain of letters, digits and hyphens, no blanks.
std::string checked_email(const std::string& raw) {
  // One text serves each refusal here, so the answer does not tell which rule was broken.
  const std::string bad = "请输入有效的邮箱地址。";
  if (raw.size() < 3 || raw.size() > 254) fail(422, bad);
  auto at = raw.find('@');
  // The part before the "@" needs 1 to 64 bytes; since `at` is a zero-based position, it is also
  // that part's length.
  if (at == std::string::npos || at == 0 || at > 64 || raw.find('@', at + 1) != std::string::npos) fail(422, bad);
  std::string domain = raw.substr(at + 1);
  // The shortest domain that passes is of the form "a.b"; "localhost" fails for want of a dot, and
  // "a..b" for its empty label.
  if (domain.size() < 3 || domain.find('.') == std::string::npos || domain.front() == '.' || domain.back() == '.' ||
      domain.find("..") != std::string::npos)
    fail(422, bad);
  for (unsigned char c : domain)
    if (!(std::isalnum(c) || c == '.' || c == '-')) fail(422, bad);
  // The local part is limited to printable ASCII without blanks, quotes, brackets and separators;
  // bytes from 0x7F up, and so any UTF-8 text, are refused.
  for (unsigned char c : raw.substr(0, at))
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '(' || c == ')' || c == ',' || c == ':' || c == ';' || c == '<' ||
        c == '>' || c == '[' || c == ']' || c == '\\')
      fail(422, bad);
  return lower_ascii(raw);
}

// Length counts characters and not bytes, so two Chinese characters are enough.
void check_username(const std::string& name) {
  size_t len = utf8_length(name);
  if (len < 2 || len > 24) fail(422, "用户名长度需为 2 到 24 个字符。");
  for (unsigned char c : name) {
    // Only ASCII bytes are restricted; any byte from 0x80 up passes. "@" is refused, which keeps a
    // username from ever equalling an email address, and login relies on that when it matches one
    // input against both columns.
    if (c < 0x80 && !(std::isalnum(c) || c == '_' || c == '-' || c == '.'))
      fail(422, "用户名只能包含中文、字母、数字、下划线、连字符和点。");
  }
}

// Characters are counted here as well: eight Chinese characters pass although they take 24 bytes.
void check_password(const std::string& password) {
  size_t len = utf8_length(password);
  if (len < 8 || len > 128) fail(422, "密码长度需为 8 到 128 个字符。");
}

void check_purpose(const std::string& purpose) {
  if (purpose != "register" && purpose != "forgot_password") fail(422, "不支持的验证码用途。");
}

// New access and refresh tokens for a user; only their hashes are kept. Call under the Db lock.
json issue_tokens(Context& ctx, const std::string& user_id, int64_t now) {
  // The plain tokens exist only in the returned answer. The database gets their hashes, so a lost
  // token cannot be read back, only replaced.
  std::string access = new_secret_token("bwa_");
  std::string refresh = new_secret_token("bwr_");
  // Lifetimes are configured in seconds while stored times are in milliseconds, hence the factor
  // 1000. The answer below gives the lifetimes in seconds, as durations.
  ctx.db.run("INSERT INTO access_tokens (token_hash, user_id, expires_at, created_at) VALUES (?, ?, ?, ?)",
             secret_hash(access), user_id, now + ctx.config.access_ttl_sec * 1000, now);
  ctx.db.run("INSERT INTO refresh_tokens (token_hash, user_id, expires_at, created_at) VALUES (?, ?, ?, ?)",
             secret_hash(refresh), user_id, now + ctx.config.refresh_ttl_sec * 1000, now);
  return json{{"user_id", user_id},
              {"access_token", access},
              {"refresh_token", refresh},
              {"token_type", "bearer"},
              {"expires_in", ctx.config.access_ttl_sec},
              {"refresh_expires_in", ctx.config.refresh_ttl_sec}};
}

// The fields follow the column order of the SELECT in find_user, which fills them by position;
// change both together.
struct UserRow {
  std::string id, username, email, password_hash, status;
  int64_t credit_balance = 0;
};

// `where` becomes part of the SQL text, so pass only fixed conditions; the user's input goes in
// `value`, which is bound. The condition has a single parameter, though it may name it twice as
// ?1. Call under the Db lock.
std::optional<UserRow> find_user(Db& db, const char* where, const std::string& value) {
  Stmt s(db.handle(),
         std::string("SELECT id, username, email, password_hash, status, credit_balance FROM users WHERE ") + where);
  s.bind(1, value);
  if (!s.step()) return std::nullopt;
  return UserRow{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.i64(5)};
}

// Every status outside the three final ones counts as active, so a newly added status is active
// until it is listed here. COUNT gives a row even when nothing matches.
int64_t active_task_count(Db& db, const std::string& user_id) {
  Stmt s(db.handle(), "SELECT COUNT(*) FROM tasks WHERE user_id = ? AND deleted_at IS NULL AND "
                      "status NOT IN ('succeeded', 'failed', 'cancelled')");
  s.bind(1, user_id);
  s.step();
  return s.i64(0);
}

void handle_send_otp(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  json body = read_json_object(req);
  std::string email = checked_email(require_text(body, "email", "邮箱"));
  std::string purpose = require_text(body, "purpose", "验证码用途");
  check_purpose(purpose);

  int64_t now = now_ms();
  std::string code = random_digits(6);
  bool deliver = true;
  {
    auto lock = ctx.db.lock();
    // The lookup and the insert share one lock, so the account cannot appear or vanish between
    // them.
    bool exists = find_user(ctx.db, "email = ?", email).has_value();
    if (purpose == "register" && exists) fail(409, "该邮箱已注册，请直接登录或找回密码。");
    // A reset for an unknown address answers the same as a real one, so addresses cannot be probed.
    deliver = purpose == "register" || exists;
    if (deliver) {
      // There is one row per email and purpose. Asking again replaces the old code, which stops
      // working at once, and sets the count of wrong guesses back to 0.
      ctx.db.run("INSERT INTO otp_codes (email, purpose, code_hash, attempts, expires_at, created_at) "
                 "VALUES (?, ?, ?, 0, ?, ?) ON CONFLICT (email, purpose) DO UPDATE SET code_hash = excluded.code_hash, "
                 "attempts = 0, expires_at = excluded.expires_at, created_at = excluded.created_at",
                 email, purpose, secret_hash(email + "|" + purpose + "|" + code), now + ctx.config.otp_ttl_sec * 1000,
                 now);
    }
  }
  // Done after the lock is released. The code itself is shown on the console, and kept readable in
  // `dev_otps` only when the developer endpoints are on.
  if (deliver) {
    if (ctx.config.dev_endpoints) ctx.dev_otps.put(email, purpose, code);
    ctx.console.line("[otp] purpose=" + purpose + " email=" + printable(email) + " code=" + code);
  } else {
    ctx.console.line("[otp] purpose=" + purpose + " email=" + printable(email) + ": no such account, nothing sent");
  }
  send_json(res, 200,
            json{{"sent", true}, {"expires_in", ctx.config.otp_ttl_sec}, {"message", "验证码已发送，请查收邮件。"}});
}

void handle_register(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  json body = read_json_object(req);
  std::string username = require_text(body, "username", "用户名");
  std::string email = checked_email(require_text(body, "email", "邮箱"));
  std::string password = require_text(body, "password", "密码");
  std::string otp = require_text(body, "otp_code", "验证码");
  check_username(username);
  check_password(password);

  int64_t now = now_ms();
  {
    auto lock = ctx.db.lock();
    // Both names are checked before the code, so a taken username does not cost the user a valid
    // code.
    if (find_user(ctx.db, "username = ?", username)) fail(409, "该用户名已被使用，请换一个。");
    if (find_user(ctx.db, "email = ?", email)) fail(409, "该邮箱已注册，请直接登录或找回密码。");
    // A right code is deleted here, so of two requests with the same code only one gets further.
    // No transaction is open: rolling back on failure would also undo the count of wrong guesses.
    if (auto problem = consume_otp(ctx, email, "register", otp, now)) fail(400, *problem);
  }

  // Hashing takes a while and much memory; it runs without holding the database.
  std::string hash = hash_password(password);
  if (hash.empty()) fail(503, "服务繁忙，请稍后重试。");

  json answer;
  {
    auto lock = ctx.db.lock();
    Transaction tx(ctx.db);
    // Checked again because the lock was free during hashing, and another request may have taken
    // the name or address meanwhile.
    if (find_user(ctx.db, "username = ?", username)) fail(409, "该用户名已被使用，请换一个。");
    if (find_user(ctx.db, "email = ?", email)) fail(409, "该邮箱已注册，请直接登录或找回密码。");
    std::string user_id = new_id("usr_");
    // Read again so that the creation time and token lifetimes start after the hashing, not before
    // it.
    now = now_ms();
    ctx.db.run("INSERT INTO users (id, username, email, password_hash, status, credit_balance, created_at, updated_at) "
               "VALUES (?, ?, ?, ?, 'active', 0, ?, ?)",
               user_id, username, email, hash, now, now);
    // The user is inserted with a balance of 0, and the bonus goes through the ledger in the same
    // transaction, so account, bonus and tokens are committed together.
    if (ctx.config.starting_credits > 0) {
      apply_credit_change(ctx.db,
                          CreditChange{user_id, "admin_adjust", ctx.config.starting_credits,
                                       std::string("新用户注册赠送积分"), std::nullopt, std::string("system"),
                                       std::string("signup_bonus"), std::nullopt},
                          now);
    }
    answer = issue_tokens(ctx, user_id, now);
    tx.commit();
    answer["username"] = username;
    answer["email"] = email;
  }
  ctx.dev_otps.erase(email, "register");
  send_json(res, 200, answer);
}

void handle_login(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  json body = read_json_object(req);
  std::string account = require_text(body, "account", "账号");
  std::string password = require_text(body, "password", "密码");
  if (account.empty() || password.empty()) fail(422, "请输入账号和密码。");

  std::optional<UserRow> user;
  {
    auto lock = ctx.db.lock();
    // ?1 is used twice but bound once, so the same input is tried as a username and as an address.
    user = find_user(ctx.db, "username = ?1 OR email = ?1", account);
  }
  // An unknown account and a wrong password get the same answer. The check runs without the lock,
  // since it works on the copied row.
  if (!user || !verify_password(user->password_hash, password)) fail(401, "账号或密码错误。");
  // Comes after the password check, so only someone who knows the password learns that the account
  // is suspended.
  if (is_blocked_status(user->status)) fail(403, "user_suspended");

  json answer;
  {
    auto lock = ctx.db.lock();
    Transaction tx(ctx.db);
    answer = issue_tokens(ctx, user->id, now_ms());
    tx.commit();
  }
  answer["username"] = user->username;
  answer["email"] = user->email;
  send_json(res, 200, answer);
}

void handle_forgot_password(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  json body = read_json_object(req);
  std::string email = checked_email(require_text(body, "email", "邮箱"));
  std::string otp = require_text(body, "otp_code", "验证码");
  std::string password = require_text(body, "new_password", "新密码");
  check_password(password);

  std::optional<UserRow> user;
  {
    auto lock = ctx.db.lock();
    // As in registration, this runs outside a transaction so that a wrong guess stays counted.
    if (auto problem = consume_otp(ctx, email, "forgot_password", otp, now_ms())) fail(400, *problem);
    user = find_user(ctx.db, "email = ?", email);
  }
  // Answers with the same words as a wrong code, so the missing account is not revealed.
  if (!user) fail(400, "验证码错误或已过期，请重新获取。");

  std::string hash = hash_password(password);
  if (hash.empty()) fail(503, "服务繁忙，请稍后重试。");
  {
    // The new password and the removal of the old sessions are committed as one step; otherwise a
    // failure between them could leave old tokens working beside the new password.
    auto lock = ctx.db.lock();
    Transaction tx(ctx.db);
    int64_t now = now_ms();
    ctx.db.run("UPDATE users SET password_hash = ?, updated_at = ? WHERE id = ?", hash, now, user->id);
    // Every session signed in with the old password ends.
    ctx.db.run("DELETE FROM access_tokens WHERE user_id = ?", user->id);
    ctx.db.run("DELETE FROM refresh_tokens WHERE user_id = ?", user->id);
    tx.commit();
  }
  ctx.dev_otps.erase(email, "forgot_password");
  send_json(res, 200, json{{"ok", true}, {"message", "密码已重置，请使用新密码登录。"}});
}

void handle_refresh(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  json body = read_json_object(req);
  std::string token = require_text(body, "refresh_token", "刷新令牌");

  // The lock is held from the lookup to the commit, so two requests with the same token run one
  // after the other and the second sees the first one's `rotated_at`.
  auto lock = ctx.db.lock();
  Transaction tx(ctx.db);
  int64_t now = now_ms();
  std::string hash = secret_hash(token);
  std::string user_id, status;
  int64_t expires_at = 0;
  // Empty until the token is first exchanged; after that, the time of that first exchange.
  std::optional<int64_t> rotated_at;
  {
    // The columns are copied out so that the statement's scope ends before the row is updated. The
    // inner join drops tokens whose user is gone, which are then answered like unknown ones.
    Stmt s(ctx.db.handle(), "SELECT r.user_id, r.expires_at, r.rotated_at, u.status FROM refresh_tokens r "
                            "JOIN users u ON u.id = r.user_id WHERE r.token_hash = ?");
    s.bind(1, hash);
    if (!s.step()) fail(401, "invalid_token");
    user_id = s.text(0);
    expires_at = s.i64(1);
    rotated_at = s.opt_i64(2);
    status = s.text(3);
  }
  // A token that expires at exactly `now` is already refused.
  if (expires_at <= now) fail(401, "invalid_token");
  // Two requests that met a 401 together may both refresh with the same token; the second
  // one within the grace period still gets a fresh pair. Gateways that allow no such grace
  // are what --strict-refresh stands in for.
  if (rotated_at && (ctx.config.strict_refresh || now - *rotated_at > ctx.config.refresh_grace_sec * 1000))
    fail(401, "invalid_token");
  if (is_blocked_status(status)) fail(403, "user_suspended");
  // Only the first exchange sets the time; if a repeat moved it, the grace period could be
  // extended without end. The row is kept because a repeat within the grace period has to find it.
  if (!rotated_at) ctx.db.run("UPDATE refresh_tokens SET rotated_at = ? WHERE token_hash = ?", now, hash);
  json answer = issue_tokens(ctx, user_id, now);
  tx.commit();
  send_json(res, 200, answer);
}

void handle_me(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  // authenticate takes and releases the database lock itself, so it runs before this handler takes
  // the lock.
  AuthUser user = authenticate(ctx, req);
  auto lock = ctx.db.lock();
  Stmt s(ctx.db.handle(), "SELECT created_at FROM users WHERE id = ?");
  s.bind(1, user.id);
  s.step();
  send_json(res, 200,
            json{{"user_id", user.id},
                 {"username", user.username},
                 {"email", user.email},
                 {"status", user.status},
                 {"credit_balance", user.credit_balance},
                 {"active_tasks", active_task_count(ctx.db, user.id)},
                 {"created_at", iso8601_utc(s.i64(0))}});
}

}  // namespace

// Names the blocked statuses exactly; any other value, "active" or unknown, is let through.
bool is_blocked_status(const std::string& status) {
  return status == "suspended" || status == "disabled" || status == "banned";
}

std::optional<std::string> consume_otp(Context& ctx, const std::string& email, const std::string& purpose,
                                       const std::string& code, int64_t now) {
  // A missing, an expired and a wrong code share this text, so the caller cannot tell whether a
  // code was ever sent.
  const std::string wrong = "验证码错误或已过期，请重新获取。";
  Stmt s(ctx.db.handle(), "SELECT code_hash, attempts, expires_at FROM otp_codes WHERE email = ? AND purpose = ?");
  s.bind_all(email, purpose);
  if (!s.step()) return wrong;
  std::string stored = s.text(0);
  int64_t attempts = s.i64(1);
  int64_t expires_at = s.i64(2);
  if (expires_at <= now) {
    ctx.db.run("DELETE FROM otp_codes WHERE email = ? AND purpose = ?", email, purpose);
    return wrong;
  }
  // The hash covers email, purpose and code, joined as in handle_send_otp; both places must build
  // the same string. A code sent for registration therefore does not match for a reset.
  if (equal_secrets(stored, secret_hash(email + "|" + purpose + "|" + code))) {
    ctx.db.run("DELETE FROM otp_codes WHERE email = ? AND purpose = ?", email, purpose);
    return std::nullopt;
  }
  // `attempts` holds the earlier wrong guesses. The first four store 1 to 4; on the fifth, 4 + 1
  // reaches the limit and the code is deleted, so even the right code fails afterwards.
  if (attempts + 1 >= kMaxOtpAttempts) {
    ctx.db.run("DELETE FROM otp_codes WHERE email = ? AND purpose = ?", email, purpose);
    ctx.dev_otps.erase(email, purpose);
    return std::string("验证码错误次数过多，请重新获取。");
  }
  ctx.db.run("UPDATE otp_codes SET attempts = attempts + 1 WHERE email = ? AND purpose = ?", email, purpose);
  return wrong;
}

AuthUser authenticate(Context& ctx, const httplib::Request& req) {
  std::string header = req.get_header_value("Authorization");
  const std::string scheme = "bearer ";
  // The scheme is compared without regard to case, so "BEARER x" works. A header no longer than
  // "bearer " holds no token and is refused before the substring is taken.
  if (header.size() <= scheme.size() || lower_ascii(header.substr(0, scheme.size())) != scheme)
    fail(401, "invalid_token");
  std::string token = header.substr(scheme.size());
  while (!token.empty() && token.front() == ' ') token.erase(token.begin());
  if (token.empty()) fail(401, "invalid_token");

  auto lock = ctx.db.lock();
  // The left join keeps a token whose user is gone as a row with a null user id, which lets that
  // case be answered as "user_not_found".
  Stmt s(ctx.db.handle(), "SELECT a.user_id, a.expires_at, u.id, u.username, u.email, u.status, u.credit_balance "
                          "FROM access_tokens a LEFT JOIN users u ON u.id = a.user_id WHERE a.token_hash = ?");
  s.bind(1, secret_hash(token));
  // The order matters: the expiry column may be read only once step has delivered a row.
  if (!s.step() || s.i64(1) <= now_ms()) fail(401, "invalid_token");
  if (s.is_null(2)) fail(401, "user_not_found");
  AuthUser user{s.text(2), s.text(3), s.text(4), s.text(5), s.i64(6)};
  // The status is read on every request, so suspending a user also stops tokens issued before.
  if (is_blocked_status(user.status)) fail(403, "user_suspended");
  return user;
}

// The routes keep a reference to `ctx`, which therefore has to outlive the server's request
// handling.
void register_account_routes(httplib::Server& server, Context& ctx) {
  server.Post("/api/v1/auth/send-otp", api([&ctx](auto& req, auto& res) { handle_send_otp(ctx, req, res); }));
  server.Post("/api/v1/auth/register", api([&ctx](auto& req, auto& res) { handle_register(ctx, req, res); }));
  server.Post("/api/v1/auth/login", api([&ctx](auto& req, auto& res) { handle_login(ctx, req, res); }));
  server.Post("/api/v1/auth/forgot-password",
              api([&ctx](auto& req, auto& res) { handle_forgot_password(ctx, req, res); }));
  server.Post("/api/v1/auth/refresh", api([&ctx](auto& req, auto& res) { handle_refresh(ctx, req, res); }));
  server.Get("/api/v1/me", api([&ctx](auto& req, auto& res) { handle_me(ctx, req, res); }));
}

}  // namespace bw::gateway_sim
