#pragma once
#include <optional>
#include <string>

#include "context.hpp"
#include "http_util.hpp"

namespace bw::gateway_sim {

// Marks unpaid orders past their time as "expired". Call under the Db lock.
void expire_overdue_orders(Db& db, int64_t now);

struct OrderRow {
  std::string id, user_id, status, amount, package_snapshot_json, out_trade_no, payment_channel, pay_token_hash;
  std::optional<std::string> platform_trade_no;
  int64_t package_id = 0, credits = 0, created_at = 0, updated_at = 0, expires_at = 0;
  std::optional<int64_t> paid_at;
};

// Call under the Db lock.
std::optional<OrderRow> load_order(Db& db, const std::string& order_id);

// What the payment page did with an order.
enum class Settlement { Paid, Cancelled, AlreadyPaid, NotPending, BadLink };

// Pays or cancels a pending order reached through its payment link (order id + link token).
// Paying adds the credits with a "payment" ledger entry.
Settlement settle_order(Context& ctx, const std::string& order_id, const std::string& pay_token, bool pay);

void register_billing_routes(httplib::Server& server, Context& ctx);

}  // namespace bw::gateway_sim
