/*
 * Tests the paid side of the simulator over HTTP: the package list, orders, the payment page and
 * coupons. An order's pay_url is split into page and token, and the form post that confirms or
 * cancels it goes to that page without a bearer token. The effect is then read back from the
 * balance, the order and the ledger. Accounts begin with 100 credits, so the expected balances are
 * that amount plus what was bought or redeemed.
 */
#include <thread>

#include "sim_client.hpp"

namespace bw::gateway_sim {
namespace {

using namespace bw::gateway_sim::testing;

// Adds the two steps a browser would take with a payment link: opening its address and sending its
// form.
class BillingTest : public SimTest {
 protected:
  // Splits a pay_url into the page path and its token.
  static std::pair<std::string, std::string> pay_link(const std::string& pay_url, const std::string& base) {
    // Cuts the base off by length alone, so pay_url has to start with it. A rest of
    // "/pay/7?token=ab" gives "/pay/7" and "ab"; the 7 added below is the length of "?token=",
    // which must be present.
    std::string rest = pay_url.substr(base.size());
    auto q = rest.find("?token=");
    return {rest.substr(0, q), rest.substr(q + 7)};
  }
  Reply submit(const std::string& page, const std::string& action, const std::string& token) {
    // The token goes into the form body unescaped, so it must consist of characters that need no
    // encoding there.
    return post_raw(page + "/" + action, "token=" + token, {"Content-Type: application/x-www-form-urlencoded"});
  }
};

TEST_F(BillingTest, PackagesArePublic) {
  start();
  Reply r = get("/api/v1/packages");
  ASSERT_EQ(r.status, 200);
  json list = r.js();
  ASSERT_EQ(list.size(), 5u);
  int disabled = 0;
  std::map<int, int> per_order;
  for (const auto& p : list) {
    for (const char* m : {"id", "name", "credits", "bonus_credits", "price", "description", "is_enabled", "sort_order"})
      EXPECT_TRUE(p.contains(m)) << m;
    if (!p["is_enabled"].get<bool>()) ++disabled;
    ++per_order[p["sort_order"].get<int>()];
  }
  // The withdrawn package is still listed with is_enabled false, so clients have to filter it
  // themselves.
  EXPECT_EQ(disabled, 1);
  // Two packages share a sort_order, so a client cannot treat that number as unique.
  EXPECT_TRUE(std::any_of(per_order.begin(), per_order.end(), [](auto& e) { return e.second == 2; }));
}

TEST_F(BillingTest, PaidOrderCreditsTheAccountOnce) {
  start();
  Session s = register_user("uma");
  Reply created = post("/api/v1/payments/orders", {{"package_id", 2}, {"payment_channel", "alipay"}}, s.access_token);
  ASSERT_EQ(created.status, 201) << created.body;
  json order = created.js();
  EXPECT_EQ(order["status"], "pending");
  EXPECT_EQ(order["amount"], "45.00");
  EXPECT_EQ(order["credits"], 550);
  EXPECT_EQ(order["package_snapshot"]["name"], "进阶积分包");
  EXPECT_FALSE(order["out_trade_no"].get<std::string>().empty());
  std::string pay_url = order["pay_url"];
  // rfind with position 0 tests for a prefix, which pay_link needs in order to cut the base off
  // correctly.
  ASSERT_EQ(pay_url.rfind(sim_->base_url() + "/pay/", 0), 0u) << pay_url;

  auto [page, token] = pay_link(pay_url, sim_->base_url());
  Reply html = get(page + "?token=" + token);
  ASSERT_EQ(html.status, 200);
  EXPECT_NE(html.header("content-type").find("text/html"), std::string::npos);
  EXPECT_NE(html.body.find("确认支付"), std::string::npos);
  EXPECT_NE(html.body.find("取消"), std::string::npos);
  // A wrong token may neither show the page nor pay, and it leaves the order pending, since the
  // confirm below still succeeds.
  EXPECT_EQ(get(page + "?token=wrong").status, 403);
  EXPECT_EQ(submit(page, "confirm", "wrong").status, 403);

  // The second confirm must be refused without crediting again: 100 + 550 gives 650, while a
  // double credit would give 1200.
  EXPECT_EQ(submit(page, "confirm", token).status, 200);
  EXPECT_EQ(submit(page, "confirm", token).status, 409);
  EXPECT_EQ(balance(s), 650);

  json fetched = get("/api/v1/payments/orders/" + order["id"].get<std::string>(), s.access_token).js();
  EXPECT_EQ(fetched["status"], "paid");
  EXPECT_TRUE(fetched["paid_at"].is_string());
  EXPECT_TRUE(fetched["platform_trade_no"].is_string());
  // The payment link is no longer offered once the order is paid.
  EXPECT_FALSE(fetched.contains("pay_url"));

  json ledger = get("/api/v1/credits/ledger", s.access_token).js();
  // Newest entries come first, so index 0 is the payment and not the opening credit.
  EXPECT_EQ(ledger[0]["reason"], "payment");
  EXPECT_EQ(ledger[0]["delta"], 550);
  EXPECT_EQ(ledger[0]["payment_order_id"], order["id"]);

  json orders = get("/api/v1/payments/orders", s.access_token).js();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0]["id"], order["id"]);
}

// Covers both ways an order closes unpaid. Each one must refuse a later confirm with 409 and leave
// the balance at 100.
TEST_F(BillingTest, CancelledAndExpiredOrdersCannotBePaid) {
  config.order_ttl_sec = 1;
  start();
  Session s = register_user("vera");
  auto order = [&] {
    // The package id is sent as text here and as a number in other tests; both forms are accepted.
    return post("/api/v1/payments/orders", {{"package_id", "1"}, {"payment_channel", "alipay"}}, s.access_token).js();
  };
  json cancelled = order();
  auto [page1, token1] = pay_link(cancelled["pay_url"], sim_->base_url());
  EXPECT_EQ(submit(page1, "cancel", token1).status, 200);
  EXPECT_EQ(submit(page1, "confirm", token1).status, 409);

  json late = order();
  auto [page2, token2] = pay_link(late["pay_url"], sim_->base_url());
  // Outlasts the one-second order lifetime by 200 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(get("/api/v1/payments/orders/" + late["id"].get<std::string>(), s.access_token).js()["status"], "expired");
  EXPECT_EQ(submit(page2, "confirm", token2).status, 409);

  EXPECT_EQ(balance(s), 100);
  json orders = get("/api/v1/payments/orders", s.access_token).js();
  ASSERT_EQ(orders.size(), 2u);
  // A set makes the comparison independent of the order in which the list returns them.
  std::set<std::string> statuses = {orders[0]["status"], orders[1]["status"]};
  EXPECT_EQ(statuses, (std::set<std::string>{"cancelled", "expired"}));
}

TEST_F(BillingTest, OrderRequestsAreChecked) {
  start();
  Session s = register_user("walt");
  Session other = register_user("xena");
  struct Case {
    json body;
    long status;
  };
  // Unknown (404) and withdrawn (409) packages are told apart. A boolean id is refused as
  // malformed, although numbers and text are accepted.
  const Case cases[] = {
      {{{"package_id", 5}, {"payment_channel", "alipay"}}, 409},  // withdrawn package
      {{{"package_id", 77}, {"payment_channel", "alipay"}}, 404},
      {{{"package_id", 1}, {"payment_channel", "paypal"}}, 422},
      {{{"payment_channel", "alipay"}}, 422},
      {{{"package_id", true}, {"payment_channel", "alipay"}}, 422},
  };
  for (const auto& c : cases) {
    Reply r = post("/api/v1/payments/orders", c.body, s.access_token);
    EXPECT_EQ(r.status, c.status) << c.body.dump() << " " << r.body;
    EXPECT_FALSE(r.detail().empty());
  }
  std::string id =
      post("/api/v1/payments/orders", {{"package_id", 1}, {"payment_channel", "alipay"}}, s.access_token).js()["id"];
  // Another account's order answers 404, as if it did not exist, instead of admitting that it
  // belongs to someone else.
  EXPECT_EQ(get("/api/v1/payments/orders/" + id, other.access_token).status, 404);
  EXPECT_TRUE(get("/api/v1/payments/orders", other.access_token).js().empty());
  EXPECT_EQ(post("/api/v1/payments/orders", {{"package_id", 1}, {"payment_channel", "alipay"}}).status, 401);
}

TEST_F(BillingTest, CouponsRedeemOncePerAccount) {
  start();
  Session s = register_user("yuri");
  Session t = register_user("zoe");
  Reply ok = post("/api/v1/coupons/redeem", {{"code", "BW-WELCOME-100"}}, s.access_token);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(balance(s), 200);
  json entry = get("/api/v1/credits/ledger", s.access_token).js()[0];
  EXPECT_EQ(entry["reason"], "coupon_redeem");
  EXPECT_EQ(entry["delta"], 100);
  EXPECT_EQ(entry["note"], "优惠码兑换：BW-WELCOME-100");

  // Lower case and surrounding spaces must still match the same coupon: 409 means it was
  // recognised as already used, where an unmatched code would give 404.
  Reply again = post("/api/v1/coupons/redeem", {{"code", " bw-welcome-100 "}}, s.access_token);
  EXPECT_EQ(again.status, 409);
  EXPECT_FALSE(again.detail().empty());
  Reply unknown = post("/api/v1/coupons/redeem", {{"code", "BW-NOPE"}}, s.access_token);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_NE(unknown.detail().find("优惠码"), std::string::npos);
  EXPECT_EQ(post("/api/v1/coupons/redeem", {{"code", "BW-EXPIRED-020"}}, s.access_token).status, 410);
  EXPECT_EQ(post("/api/v1/coupons/redeem", {{"code", 100}}, s.access_token).status, 422);
  // None of the four refused attempts may have changed the balance.
  EXPECT_EQ(balance(s), 200);

  // The limit counts per account, so a second user can still redeem the same code.
  EXPECT_EQ(post("/api/v1/coupons/redeem", {{"code", "BW-WELCOME-100"}}, t.access_token).status, 200);
  EXPECT_EQ(balance(t), 200);
}

}  // namespace
}  // namespace bw::gateway_sim
