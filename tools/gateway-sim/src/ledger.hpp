#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "db.hpp"

namespace bw::gateway_sim {

// One movement of a user's credits.
struct CreditChange {
  std::string user_id;
  std::string reason;  // task_consume, task_refund, admin_adjust, payment, coupon_redeem
  int64_t delta = 0;
  std::optional<std::string> note;
  std::optional<std::string> task_id;
  std::optional<std::string> actor_type;
  std::optional<std::string> actor_id;
  std::optional<std::string> payment_order_id;
};

// Adds the entry and moves the balance; answers the new balance. Run inside a transaction under the Db lock.
int64_t apply_credit_change(Db& db, const CreditChange& change, int64_t now);

// The user's entries, newest first.
nlohmann::json ledger_entries_json(Db& db, const std::string& user_id);

}  // namespace bw::gateway_sim
