/*
 * Serves a checkout page for one order: a GET shows it, and two form posts confirm or cancel it.
 * The id comes from the path and the token from the request's parameters. Showing an order checks
 * the token here, while a post hands both to settle_order and turns its outcome into a page and a
 * status code. Database access happens under the lock, and pages are built after it is released.
 */
#include "payment_page.hpp"

#include "billing.hpp"
#include "clock.hpp"
#include "http_util.hpp"
#include "security.hpp"

namespace bw::gateway_sim {

namespace {

// Only the title is escaped. `body` goes in as markup, so callers must escape the values they put
// into it.
std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" +
         html_escape(title) +
         "</title><style>"
         "body{font-family:'Noto Sans CJK SC','PingFang SC',sans-serif;background:#f3f5f9;margin:0;color:#1d2433}"
         ".card{max-width:520px;margin:72px auto;background:#fff;border-radius:18px;padding:32px 36px;"
         "box-shadow:0 12px 40px rgba(20,30,60,.12)}"
         "h1{font-size:22px;margin:0 0 6px}.muted{color:#6b7487;font-size:14px}"
         ".amount{font-size:36px;font-weight:700;margin:22px 0 4px;color:#1677ff}"
         "dl{display:grid;grid-template-columns:96px 1fr;gap:8px 12px;margin:22px 0;font-size:14px}"
         "dt{color:#6b7487}dd{margin:0;word-break:break-all}"
         ".actions{display:flex;gap:12px;margin-top:26px}form{margin:0}"
         "button{font-size:16px;border-radius:10px;padding:11px 28px;border:1px solid #c9d1e0;"
         "background:#fff;cursor:pointer}"
         "button.primary{background:#1677ff;border-color:#1677ff;color:#fff}"
         ".result{font-size:20px;font-weight:600;margin:12px 0}"
         "</style></head><body><main class=\"card\">" +
         body + "</main></body></html>\n";
}

void send_page(httplib::Response& res, int status, const std::string& title, const std::string& body) {
  res.status = status;
  // The address carries the order's payment secret: keep it out of caches and referrers.
  res.set_header("Cache-Control", "no-store");
  res.set_header("Referrer-Policy", "no-referrer");
  // Stops browsers from showing the payment buttons inside a frame on another page.
  res.set_header("X-Frame-Options", "DENY");
  res.set_content(page(title, body), "text/html; charset=utf-8");
}

// An unknown status is returned as part of the text, unescaped, so callers pass the result through
// html_escape.
std::string status_text(const std::string& status) {
  if (status == "paid") return "该订单已支付，积分已到账。";
  if (status == "cancelled") return "该订单已取消。";
  if (status == "expired") return "该订单已过期，请返回客户端重新下单。";
  if (status == "failed") return "该订单支付失败。";
  return "订单状态：" + status;
}

void show_order(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  std::string id = req.matches[1];
  std::string token = req.get_param_value("token");
  std::optional<OrderRow> order;
  {
    // The lock covers only this block; the page is then built from the loaded copy. Expiry runs
    // before the load so that an overdue order is not shown as pending with its buttons.
    auto lock = ctx.db.lock();
    expire_overdue_orders(ctx.db, now_ms());
    order = load_order(ctx.db, id);
  }
  // A missing order, a missing token and a wrong token get the same answer, so the reply does not
  // tell which ids exist. `!order` must be tested first because the last test dereferences it. The
  // order holds only a hash, so the token is hashed before comparing.
  if (!order || token.empty() || !equal_secrets(order->pay_token_hash, secret_hash(token))) {
    send_page(res, 403, "支付链接无效",
              "<h1>支付链接无效</h1><p class=\"muted\">该支付链接无效或已失效，请返回客户端重新下单。</p>");
    return;
  }
  // Parsing without exceptions turns malformed text into a discarded value, which is not an
  // object. That case, and a name that is absent or not a string, falls back to a general label.
  json snapshot = json::parse(order->package_snapshot_json, nullptr, false);
  std::string name = snapshot.is_object() && snapshot.value("name", json()).is_string()
                         ? snapshot["name"].get<std::string>()
                         : std::string("积分套餐");
  // Any channel other than "wechat" gets the second label.
  std::string channel = order->payment_channel == "wechat" ? "微信支付（模拟）" : "支付宝（模拟）";
  std::string body = "<h1>支付订单</h1><p class=\"muted\">Brushwell 本地模拟收银台，不会产生真实扣款。</p>"
                     "<div class=\"amount\">￥" +
                     html_escape(order->amount) +
                     "</div>"
                     "<dl><dt>商品</dt><dd>" +
                     html_escape(name) +
                     "</dd>"
                     "<dt>到账积分</dt><dd>" +
                     std::to_string(order->credits) +
                     "</dd>"
                     "<dt>支付方式</dt><dd>" +
                     channel +
                     "</dd>"
                     "<dt>商户订单号</dt><dd>" +
                     html_escape(order->out_trade_no) + "</dd></dl>";
  // Only a pending order gets buttons. The hidden field carries the token into the post, where
  // settle() reads it back under the same name; other states show their text instead.
  if (order->status == "pending") {
    std::string hidden = "<input type=\"hidden\" name=\"token\" value=\"" + html_escape(token) + "\">";
    std::string base = "/pay/" + html_escape(order->id);
    body += "<div class=\"actions\"><form method=\"post\" action=\"" + base + "/confirm\">" + hidden +
            "<button class=\"primary\" type=\"submit\">确认支付</button></form>"
            "<form method=\"post\" action=\"" +
            base + "/cancel\">" + hidden + "<button type=\"submit\">取消</button></form></div>";
  } else {
    body += "<p class=\"result\">" + html_escape(status_text(order->status)) + "</p>";
  }
  send_page(res, 200, "支付订单", body);
}

// `pay` is true for confirm and false for cancel. Each outcome returns its own page: 200 when this
// request settled the order, 409 when its state forbids it, 403 for a bad link.
void settle(Context& ctx, const httplib::Request& req, httplib::Response& res, bool pay) {
  std::string id = req.matches[1];
  std::string token = req.get_param_value("token");
  switch (settle_order(ctx, id, token, pay)) {
    case Settlement::Paid:
      send_page(res, 200, "支付成功",
                "<h1>支付成功</h1><p class=\"result\">积分已到账。</p><p "
                "class=\"muted\">可以关闭此窗口，返回客户端刷新查看余额。</p>");
      return;
    case Settlement::Cancelled:
      send_page(res, 200, "已取消支付", "<h1>已取消支付</h1><p class=\"muted\">订单已取消，可以关闭此窗口。</p>");
      return;
    case Settlement::AlreadyPaid:
      send_page(res, 409, "订单已支付",
                "<h1>订单已支付</h1><p class=\"muted\">该订单已经支付过，积分不会重复到账。</p>");
      return;
    // The outcome does not say which state blocked the request, so the order is loaded again for
    // its status. If it can't be found, the status stays empty and the page shows just the label.
    case Settlement::NotPending: {
      std::string status;
      {
        auto lock = ctx.db.lock();
        if (auto order = load_order(ctx.db, id)) status = order->status;
      }
      send_page(res, 409, "无法支付",
                "<h1>无法完成操作</h1><p class=\"result\">" + html_escape(status_text(status)) + "</p>");
      return;
    }
    case Settlement::BadLink:
      send_page(res, 403, "支付链接无效",
                "<h1>支付链接无效</h1><p class=\"muted\">该支付链接无效或已失效，请返回客户端重新下单。</p>");
      return;
  }
}

}  // namespace

// The pattern limits ids to 64 letters, digits and underscores, and its group is what the handlers
// read as matches[1]. The handlers keep a reference to `ctx`, so it must outlive the server's use
// of them.
void register_payment_page_routes(httplib::Server& server, Context& ctx) {
  server.Get(R"(/pay/([A-Za-z0-9_]{1,64}))", [&ctx](const auto& req, auto& res) { show_order(ctx, req, res); });
  server.Post(R"(/pay/([A-Za-z0-9_]{1,64})/confirm)",
              [&ctx](const auto& req, auto& res) { settle(ctx, req, res, true); });
  server.Post(R"(/pay/([A-Za-z0-9_]{1,64})/cancel)",
              [&ctx](const auto& req, auto& res) { settle(ctx, req, res, false); });
}

}  // namespace bw::gateway_sim
