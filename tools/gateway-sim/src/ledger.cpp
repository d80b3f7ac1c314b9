/*
 * Keeps a user's balance and the ledger rows behind it in step: the balance moves first, and the
 * value it lands on is stored with the new entry. Neither statement opens a transaction here, so
 * the pair is atomic only through the caller's. The listing turns the stored rows back into JSON.
 */
#include "ledger.hpp"

#include "clock.hpp"

namespace bw::gateway_sim {

int64_t apply_credit_change(Db& db, const CreditChange& change, int64_t now) {
  Stmt balance(db.handle(), "UPDATE users SET credit_balance = credit_balance + ?, updated_at = ? WHERE id = ? "
                            "RETURNING credit_balance");
  balance.bind_all(change.delta, now, change.user_id);
  // No returned row means no user has this id, and throwing here leaves the ledger untouched.
  if (!balance.step()) throw DbError("credit change for unknown user");
  int64_t after = balance.i64(0);
  // Runs the update to its end before the insert; `after` is read first because stepping on leaves
  // its row.
  while (balance.step()) {
  }
  db.run("INSERT INTO ledger (user_id, reason, delta, balance_after, note, task_id, actor_type, actor_id, "
         "payment_order_id, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
         change.user_id, change.reason, change.delta, after, change.note, change.task_id, change.actor_type,
         change.actor_id, change.payment_order_id, now);
  return after;
}

nlohmann::json ledger_entries_json(Db& db, const std::string& user_id) {
  nlohmann::json out = nlohmann::json::array();
  // Sorting by id keeps entries with equal timestamps in a definite order.
  Stmt s(db.handle(), "SELECT id, reason, delta, balance_after, note, task_id, actor_type, actor_id, "
                      "payment_order_id, created_at FROM ledger WHERE user_id = ? ORDER BY id DESC");
  s.bind(1, user_id);
  auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  while (s.step()) {
    out.push_back({
        {"id", s.i64(0)},
        {"reason", s.text(1)},
        {"delta", s.i64(2)},
        {"balance_after", s.i64(3)},
        {"note", opt(s.opt_text(4))},
        {"task_id", opt(s.opt_text(5))},
        {"actor_type", opt(s.opt_text(6))},
        {"actor_id", opt(s.opt_text(7))},
        {"payment_order_id", opt(s.opt_text(8))},
        {"created_at", iso8601_utc(s.i64(9))},
    });
  }
  return out;
}

}  // namespace bw::gateway_sim
