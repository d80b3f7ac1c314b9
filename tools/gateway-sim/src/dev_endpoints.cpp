/*
 * Lets tests read a pending one-time code, change a user's credits and set a user's status over
 * HTTP. Each handler validates its input first and takes the database lock only afterwards.
 * Refusals are thrown by fail and turned into JSON answers by the api wrapper, so they also
 * release locks and undo open transactions on the way out.
 */
#include "dev_endpoints.hpp"

#include <algorithm>
#include <cctype>

#include "clock.hpp"
#include "http_util.hpp"
#include "ledger.hpp"

namespace bw::gateway_sim {

namespace {

// Matches a username or an email with a single bound value, since ?1 appears twice. Both columns
// are NOCASE, so letter case does not matter. The caller must hold the Db lock.
std::string user_id_for(Db& db, const std::string& account) {
  Stmt s(db.handle(), "SELECT id FROM users WHERE username = ?1 OR email = ?1");
  s.bind(1, account);
  if (!s.step()) fail(404, "user_not_found");
  return s.text(0);
}

void handle_otp(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  std::string email = req.get_param_value("email");
  std::string purpose = req.get_param_value("purpose");
  // The store compares keys byte for byte, so the case must be folded here. The unsigned char
  // parameter keeps tolower defined for bytes above 127.
  std::transform(email.begin(), email.end(), email.begin(), [](unsigned char c) { return std::tolower(c); });
  auto code = ctx.dev_otps.get(email, purpose);
  if (!code) fail(404, "没有待使用的验证码。");
  send_json(res, 200, json{{"code", *code}});
}

void handle_credits(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  json body = read_json_object(req);
  std::string account = require_text(body, "account", "账号");
  auto delta = body.find("delta");
  // Refuses 1.5 and "5" alike; negative integers pass this check.
  if (delta == body.end() || !delta->is_number_integer()) fail(422, "delta 必须是整数。");
  auto note = optional_text(body, "note", "备注");
  auto lock = ctx.db.lock();
  // Declared after the lock, so it is destroyed first and any rollback happens while the lock is
  // still held.
  Transaction tx(ctx.db);
  std::string user_id = user_id_for(ctx.db, account);
  int64_t balance =
      apply_credit_change(ctx.db,
                          CreditChange{user_id, "admin_adjust", delta->get<int64_t>(),
                                       note ? note : std::optional<std::string>("管理员调整"), std::nullopt,
                                       std::string("admin"), std::string("dev"), std::nullopt},
                          now_ms());
  tx.commit();
  send_json(res, 200, json{{"user_id", user_id}, {"credit_balance", balance}});
}

void handle_status(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  json body = read_json_object(req);
  std::string account = require_text(body, "account", "账号");
  std::string status = require_text(body, "status", "状态");
  if (status.empty() || status.size() > 32) fail(422, "状态无效。");
  auto lock = ctx.db.lock();
  std::string user_id = user_id_for(ctx.db, account);
  // A single UPDATE is atomic by itself, so no Transaction is needed.
  ctx.db.run("UPDATE users SET status = ?, updated_at = ? WHERE id = ?", status, now_ms(), user_id);
  send_json(res, 200, json{{"user_id", user_id}, {"status", status}});
}

}  // namespace

// The routes keep a reference to ctx, which must outlive the server.
void register_dev_routes(httplib::Server& server, Context& ctx) {
  server.Get("/dev/otp", api([&ctx](auto& req, auto& res) { handle_otp(ctx, req, res); }));
  server.Post("/dev/credits", api([&ctx](auto& req, auto& res) { handle_credits(ctx, req, res); }));
  server.Post("/dev/user-status", api([&ctx](auto& req, auto& res) { handle_status(ctx, req, res); }));
}

}  // namespace bw::gateway_sim
