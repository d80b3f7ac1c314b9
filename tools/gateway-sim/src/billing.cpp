/*
 * Serves packages, payment orders, coupon codes and the credit ledger over HTTP. An order starts
 * as pending with a frozen copy of its package and leaves that state once, to paid, cancelled or
 * expired. Creating it hands out a pay link; settle_order later takes the order id and token from
 * such a link and cancels the order or pays it and adds the credits. The database is the shared
 * state: code here takes its lock first, and writes that belong together share one Transaction.
 * Expiry has no timer here, so order readers run the sweep before they look.
 */
#include "billing.hpp"

#include <algorithm>
#include <cctype>

#include "accounts.hpp"
#include "clock.hpp"
#include "ledger.hpp"
#include "security.hpp"

namespace bw::gateway_sim {

namespace {

// Reads by position, so both SELECTs that feed it must keep this column order. The object is a
// list entry and also the snapshot stored with an order: a key renamed here changes new snapshots,
// while stored ones keep the old name.
json package_json(Stmt& s) {
  // Columns: id, name, credits, bonus_credits, price, description, is_enabled, sort_order
  return json{
      {"id", s.i64(0)},     {"name", s.text(1)},        {"credits", s.i64(2)},         {"bonus_credits", s.i64(3)},
      {"price", s.text(4)}, {"description", s.text(5)}, {"is_enabled", s.i64(6) != 0}, {"sort_order", s.i64(7)}};
}

// Leaves out user_id and pay_token_hash. Absent optional values are sent as null, so the set of
// keys is the same for each order.
json order_json(const OrderRow& o) {
  // With exceptions off, malformed text gives a discarded value, sent as null below, so one bad
  // snapshot cannot fail a whole order list.
  json snapshot = json::parse(o.package_snapshot_json, nullptr, false);
  auto opt_time = [](const std::optional<int64_t>& t) { return t ? json(iso8601_utc(*t)) : json(nullptr); };
  return json{{"id", o.id},
              {"status", o.status},
              {"amount", o.amount},
              {"credits", o.credits},
              {"package_id", o.package_id},
              {"package_snapshot", snapshot.is_discarded() ? json(nullptr) : snapshot},
              {"out_trade_no", o.out_trade_no},
              {"platform_trade_no", o.platform_trade_no ? json(*o.platform_trade_no) : json(nullptr)},
              {"payment_channel", o.payment_channel},
              {"created_at", iso8601_utc(o.created_at)},
              {"updated_at", iso8601_utc(o.updated_at)},
              {"paid_at", opt_time(o.paid_at)},
              {"expires_at", iso8601_utc(o.expires_at)}};
}

// Shared by the two queries that feed order_from, which reads by index; add or move a column in
// both places together.
const char* kOrderColumns =
    "id, user_id, status, amount, package_snapshot_json, out_trade_no, payment_channel, pay_token_hash, "
    "platform_trade_no, package_id, credits, created_at, updated_at, expires_at, paid_at";

// Indexes count from zero in kOrderColumns. Columns 8 and 14, platform_trade_no and paid_at, are
// read as optional because the insert leaves them out and settle_order fills them on payment.
OrderRow order_from(Stmt& s) {
  OrderRow o;
  o.id = s.text(0);
  o.user_id = s.text(1);
  o.status = s.text(2);
  o.amount = s.text(3);
  o.package_snapshot_json = s.text(4);
  o.out_trade_no = s.text(5);
  o.payment_channel = s.text(6);
  o.pay_token_hash = s.text(7);
  o.platform_trade_no = s.opt_text(8);
  o.package_id = s.i64(9);
  o.credits = s.i64(10);
  o.created_at = s.i64(11);
  o.updated_at = s.i64(12);
  o.expires_at = s.i64(13);
  o.paid_at = s.opt_i64(14);
  return o;
}

// Takes an integer or a string of digits, so 7 and "7" pick the same package. A missing, null or
// otherwise typed value such as 7.5 gives 422; a string that cannot be an id gives 404, like an
// unknown package.
int64_t package_id_from(const json& body) {
  auto it = body.find("package_id");
  if (it == body.end() || it->is_null()) fail(422, "缺少套餐编号（package_id）。");
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_string()) {
    const std::string& text = it->get_ref<const std::string&>();
    // Twelve digits stay far below the int64_t limit, so std::stoll cannot overflow. The digit
    // test also keeps out signs and leading spaces, which stoll would accept.
    if (!text.empty() && text.size() <= 12 &&
        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
      return std::stoll(text);
    fail(404, "套餐不存在。");
  }
  fail(422, "套餐编号（package_id）必须是数字或文本。");
}

// Disabled packages are listed too, marked by is_enabled; handle_create_order is what refuses
// them. The id settles ties in sort_order.
void handle_packages(Context& ctx, const httplib::Request&, httplib::Response& res) {
  json list = json::array();
  auto lock = ctx.db.lock();
  Stmt s(ctx.db.handle(), "SELECT id, name, credits, bonus_credits, price, description, is_enabled, sort_order "
                          "FROM packages ORDER BY sort_order, id");
  while (s.step()) list.push_back(package_json(s));
  send_json(res, 200, list);
}

// Checks the request before taking the lock, then reads the package and inserts the order in one
// transaction. The plain token leaves only in pay_url; the row gets its hash, so the link cannot
// be rebuilt from the database later.
void handle_create_order(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  AuthUser user = authenticate(ctx, req);
  json body = read_json_object(req);
  int64_t package_id = package_id_from(body);
  std::string channel = require_text(body, "payment_channel", "支付方式");
  if (channel != "alipay" && channel != "wechat") fail(422, "不支持的支付方式。");

  std::string token = new_secret_token("bwp_");
  OrderRow order;
  {
    auto lock = ctx.db.lock();
    Transaction tx(ctx.db);
    json snapshot;
    int64_t credits = 0;
    std::string price;
    {
      // The inner block lets the statement go out of scope before the insert and the commit.
      Stmt s(ctx.db.handle(), "SELECT id, name, credits, bonus_credits, price, description, is_enabled, sort_order "
                              "FROM packages WHERE id = ?");
      s.bind(1, package_id);
      if (!s.step()) fail(404, "套餐不存在。");
      snapshot = package_json(s);
      if (!snapshot["is_enabled"].get<bool>()) fail(409, "该套餐已下架，请选择其他套餐。");
      // The order keeps one total: 100 credits with a bonus of 20 are stored as 120, the amount
      // settle_order adds.
      credits = s.i64(2) + s.i64(3);
      price = s.text(4);
    }
    int64_t now = now_ms();
    order.id = new_id("ord_");
    order.user_id = user.id;
    order.status = "pending";
    order.amount = price;
    // Later edits to the packages row change neither what this order shows nor the name in its
    // ledger text.
    order.package_snapshot_json = snapshot.dump();
    // The time part has whole seconds, so the random digits tell apart orders created in the same
    // second.
    order.out_trade_no = "BW" + compact_utc(now) + random_digits(8);
    order.payment_channel = channel;
    order.package_id = package_id;
    order.credits = credits;
    order.created_at = order.updated_at = now;
    // The setting is in seconds and the times are in milliseconds: 900 would add 900000.
    order.expires_at = now + ctx.config.order_ttl_sec * 1000;
    ctx.db.run("INSERT INTO payment_orders (id, user_id, package_id, status, amount, credits, package_snapshot_json, "
               "out_trade_no, payment_channel, pay_token_hash, created_at, updated_at, expires_at) "
               "VALUES (?, ?, ?, 'pending', ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               order.id, user.id, package_id, order.amount, credits, order.package_snapshot_json, order.out_trade_no,
               channel, secret_hash(token), now, now, order.expires_at);
    tx.commit();
  }
  json answer = order_json(order);
  // The link carries a secret of its own: the payment window has no bearer token.
  answer["pay_url"] = ctx.base_url + "/pay/" + order.id + "?token=" + token;
  send_json(res, 201, answer);
}

void handle_list_orders(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  AuthUser user = authenticate(ctx, req);
  json list = json::array();
  auto lock = ctx.db.lock();
  expire_overdue_orders(ctx.db, now_ms());
  Stmt s(ctx.db.handle(), std::string("SELECT ") + kOrderColumns +
                              " FROM payment_orders WHERE user_id = ? ORDER BY created_at DESC, id");
  s.bind(1, user.id);
  while (s.step()) list.push_back(order_json(order_from(s)));
  send_json(res, 200, list);
}

void handle_get_order(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  AuthUser user = authenticate(ctx, req);
  std::string id = req.matches[1];
  auto lock = ctx.db.lock();
  // Must come before load_order, which copies the row; the other way round, an overdue order would
  // be answered as pending.
  expire_overdue_orders(ctx.db, now_ms());
  auto order = load_order(ctx.db, id);
  // Another user's order gets the same answer as an unknown id, so its existence is not revealed.
  if (!order || order->user_id != user.id) fail(404, "订单不存在。");
  send_json(res, 200, order_json(*order));
}

// The redemption row and the credits share one transaction, and each check that fails does so
// before the commit, so a code is not used up without its credits.
void handle_redeem(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  AuthUser user = authenticate(ctx, req);
  json body = read_json_object(req);
  std::string code = require_text(body, "code", "优惠码");
  // Codes are compared trimmed and in upper case.
  auto not_space = [](unsigned char c) { return !std::isspace(c); };
  code.erase(code.begin(), std::find_if(code.begin(), code.end(), not_space));
  // The reverse search stops at the last character that is not a space, and base() gives the
  // position just after it, so only the tail is erased.
  code.erase(std::find_if(code.rbegin(), code.rend(), not_space).base(), code.end());
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::toupper(c); });
  if (code.empty()) fail(422, "请输入优惠码。");
  // An overlong code is answered as unknown without a query.
  if (code.size() > 64) fail(404, "优惠码不存在，请检查后重新输入。");

  auto lock = ctx.db.lock();
  Transaction tx(ctx.db);
  int64_t now = now_ms();
  int64_t credits = 0;
  {
    Stmt s(ctx.db.handle(), "SELECT credits, expires_at FROM coupons WHERE code = ?");
    s.bind(1, code);
    if (!s.step()) fail(404, "优惠码不存在，请检查后重新输入。");
    credits = s.i64(0);
    // A null expires_at means no time limit. A code whose time equals now is already expired.
    if (auto expires = s.opt_i64(1); expires && *expires <= now) fail(410, "该优惠码已过期。");
  }
  {
    // The limit is per code and user, so other users can still redeem the same code.
    Stmt s(ctx.db.handle(), "SELECT 1 FROM coupon_redemptions WHERE code = ? AND user_id = ?");
    s.bind_all(code, user.id);
    if (s.step()) fail(409, "该优惠码已使用过，每个账号限兑换一次。");
  }
  ctx.db.run("INSERT INTO coupon_redemptions (code, user_id, created_at) VALUES (?, ?, ?)", code, user.id, now);
  int64_t balance = apply_credit_change(ctx.db,
                                        CreditChange{user.id, "coupon_redeem", credits, "优惠码兑换：" + code,
                                                     std::nullopt, std::string("coupon"), code, std::nullopt},
                                        now);
  tx.commit();
  send_json(res, 200, json{{"code", code}, {"credits", credits}, {"credit_balance", balance}});
}

void handle_ledger(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  AuthUser user = authenticate(ctx, req);
  auto lock = ctx.db.lock();
  send_json(res, 200, ledger_entries_json(ctx.db, user.id));
}

}  // namespace

// Sweeps the orders of all users in one statement; the status test leaves paid and cancelled rows
// alone. An order whose expires_at equals now counts as overdue.
void expire_overdue_orders(Db& db, int64_t now) {
  db.run("UPDATE payment_orders SET status = 'expired', updated_at = ? WHERE status = 'pending' AND expires_at <= ?",
         now, now);
}

// Checks neither owner nor expiry; callers do both.
std::optional<OrderRow> load_order(Db& db, const std::string& order_id) {
  Stmt s(db.handle(), std::string("SELECT ") + kOrderColumns + " FROM payment_orders WHERE id = ?");
  s.bind(1, order_id);
  if (!s.step()) return std::nullopt;
  return order_from(s);
}

// The lock spans the status check and the writes, so two payments of one order cannot both find it
// pending: the second gets AlreadyPaid and adds nothing. A wrong token and an unknown id both give
// BadLink.
Settlement settle_order(Context& ctx, const std::string& order_id, const std::string& pay_token, bool pay) {
  auto lock = ctx.db.lock();
  Transaction tx(ctx.db);
  int64_t now = now_ms();
  expire_overdue_orders(ctx.db, now);
  auto order = load_order(ctx.db, order_id);
  if (!order || pay_token.empty() || !equal_secrets(order->pay_token_hash, secret_hash(pay_token)))
    return Settlement::BadLink;
  if (order->status == "paid") return Settlement::AlreadyPaid;
  if (order->status != "pending") return Settlement::NotPending;
  if (!pay) {
    ctx.db.run("UPDATE payment_orders SET status = 'cancelled', updated_at = ? WHERE id = ?", now, order_id);
    tx.commit();
    return Settlement::Cancelled;
  }
  std::string trade_no = "SIM" + compact_utc(now) + random_digits(10);
  ctx.db.run("UPDATE payment_orders SET status = 'paid', paid_at = ?, updated_at = ?, platform_trade_no = ? "
             "WHERE id = ?",
             now, now, trade_no, order_id);
  // The name is only for the ledger text, so an unreadable snapshot or a missing name falls back
  // to a general one and does not stop the payment.
  json snapshot = json::parse(order->package_snapshot_json, nullptr, false);
  std::string name = snapshot.is_object() && snapshot.value("name", json()).is_string()
                         ? snapshot["name"].get<std::string>()
                         : std::string("积分套餐");
  apply_credit_change(ctx.db,
                      CreditChange{order->user_id, "payment", order->credits, "购买" + name, std::nullopt,
                                   std::string("payment"), order->out_trade_no, order_id},
                      now);
  tx.commit();
  return Settlement::Paid;
}

// The single-order pattern captures one path segment, which handle_get_order reads as matches[1].
// The handlers hold ctx by reference, so it must outlive the server.
void register_billing_routes(httplib::Server& server, Context& ctx) {
  server.Get("/api/v1/packages", api([&ctx](auto& req, auto& res) { handle_packages(ctx, req, res); }));
  server.Post("/api/v1/payments/orders", api([&ctx](auto& req, auto& res) { handle_create_order(ctx, req, res); }));
  server.Get("/api/v1/payments/orders", api([&ctx](auto& req, auto& res) { handle_list_orders(ctx, req, res); }));
  server.Get(R"(/api/v1/payments/orders/([^/]+))",
             api([&ctx](auto& req, auto& res) { handle_get_order(ctx, req, res); }));
  server.Post("/api/v1/coupons/redeem", api([&ctx](auto& req, auto& res) { handle_redeem(ctx, req, res); }));
  server.Get("/api/v1/credits/ledger", api([&ctx](auto& req, auto& res) { handle_ledger(ctx, req, res); }));
}

}  // namespace bw::gateway_sim
