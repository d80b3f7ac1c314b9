/*
 * Wraps SQLite so that failures surface as DbError and statements, the connection and open
 * transactions are released by destructors. Opening a database sets the connection options,
 * creates absent tables and inserts starter rows, in that order. A statement is then prepared,
 * bound with 1-based parameters, and stepped; columns may be read only while step has just
 * answered true. Code that spans several calls, such as a transaction or a write followed by
 * last_insert_id, must hold the Db lock throughout, because all users share one connection and its
 * state.
 */
#include "db.hpp"

namespace bw::gateway_sim {

// ---- Stmt -------------------------------------------------------------------------------------

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
  // If this throws, the destructor does not run, but SQLite leaves stmt_ null on a failed prepare,
  // so nothing leaks. Only the first statement in the text is compiled; the null tail argument
  // drops the position of the rest.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    throw DbError(std::string("prepare failed: ") + sqlite3_errmsg(db_));
  }
}

// Finalizing also ends a SELECT that was not read to its last row, so callers may stop after the
// first row.
Stmt::~Stmt() { sqlite3_finalize(stmt_); }

static void check_bind(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) throw DbError(std::string("bind failed: ") + sqlite3_errmsg(db));
}

Stmt& Stmt::bind(int index, int64_t value) {
  check_bind(db_, sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Stmt& Stmt::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's string may be a
  // temporary. The explicit length means no terminating zero is needed.
  check_bind(db_, sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Stmt& Stmt::bind(int index, std::nullptr_t) {
  check_bind(db_, sqlite3_bind_null(stmt_, index));
  return *this;
}

Stmt& Stmt::bind(int index, const std::optional<std::string>& value) {
  // An empty optional is stored as SQL NULL, which opt_text reads back as nullopt, distinct from
  // an empty string.
  return value ? bind(index, std::string_view(*value)) : bind(index, nullptr);
}

Stmt& Stmt::bind(int index, const std::optional<int64_t>& value) {
  return value ? bind(index, *value) : bind(index, nullptr);
}

bool Stmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  std::string message = sqlite3_errmsg(db_);
  // The low byte of an extended result code is its primary code: a unique violation, 2067, masks
  // to 19, which is SQLITE_CONSTRAINT. The "constraint: " prefix is what sets these errors apart
  // from other step failures, since both use the same type.
  if (rc == SQLITE_CONSTRAINT || (rc & 0xff) == SQLITE_CONSTRAINT) throw DbError("constraint: " + message);
  throw DbError("step failed: " + message);
}

// Rows produced on the way are discarded. The count is the connection's, from its latest INSERT,
// UPDATE or DELETE, so it means nothing after a SELECT or CREATE. An UPDATE that matches no row
// answers 0.
int Stmt::run() {
  while (step()) {
  }
  return sqlite3_changes(db_);
}

bool Stmt::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
// A NULL column reads as 0 here; use opt_i64 where NULL and 0 differ.
int64_t Stmt::i64(int col) const { return sqlite3_column_int64(stmt_, col); }

// NULL becomes an empty string. The text call comes before the byte count so that the count refers
// to the UTF-8 form, and passing the length keeps any embedded zero bytes.
std::string Stmt::text(int col) const {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!p) return {};
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Stmt::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

std::optional<int64_t> Stmt::opt_i64(int col) const {
  if (is_null(col)) return std::nullopt;
  return i64(col);
}

// ---- Db ---------------------------------------------------------------------------------------

Db::Db(const std::string& path) {
  // FULLMUTEX protects single SQLite calls only; it does not keep a sequence of calls together,
  // which is what Db::lock is for.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // The message is copied before the close because it belongs to the handle. The handle is null
    // only if SQLite could not allocate it.
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError("cannot open database " + path + ": " + message);
  }
  // Waits up to 5 seconds for a lock held by another connection before failing as busy. It is set
  // first so that it covers the statements below too.
  sqlite3_busy_timeout(db_, 5000);
  exec("PRAGMA journal_mode=WAL");
  // SQLite keeps this setting per connection, and without it the REFERENCES clauses of the schema
  // are normally not enforced.
  exec("PRAGMA foreign_keys=ON");
  // With WAL this syncs less often: a power loss may undo the latest commits but does not corrupt
  // the file.
  exec("PRAGMA synchronous=NORMAL");
  create_schema();
  seed();
}

// The close fails while statements are still unfinalized, so every Stmt must be gone before its
// Db.
Db::~Db() { sqlite3_close(db_); }

void Db::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw DbError("exec failed: " + message);
  }
}

// Runs at each start. IF NOT EXISTS leaves existing tables as they are, so a column added here
// does not appear in an older database file. NOCASE makes "Ann" and "ann" the same username, but
// folds ASCII letters only.
void Db::create_schema() {
  exec(R"sql(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  username TEXT NOT NULL UNIQUE COLLATE NOCASE,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'active',
  credit_balance INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS otp_codes (
  email TEXT NOT NULL COLLATE NOCASE,
  purpose TEXT NOT NULL,
  code_hash TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  expires_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (email, purpose)
);
CREATE TABLE IF NOT EXISTS access_tokens (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  expires_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS refresh_tokens (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  expires_at INTEGER NOT NULL,
  rotated_at INTEGER,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS assets (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  kind TEXT NOT NULL,
  file_name TEXT NOT NULL,
  mime_type TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS tasks (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  user_id TEXT NOT NULL REFERENCES users(id),
  workflow_key TEXT NOT NULL,
  status TEXT NOT NULL,
  params_json TEXT NOT NULL,
  asset_bindings_json TEXT NOT NULL,
  credit_cost INTEGER NOT NULL,
  result_kind TEXT,
  result_mime TEXT,
  result_file_name TEXT,
  result_size INTEGER,
  result_payload_json TEXT,
  error_message TEXT,
  phase_ends_at INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  started_at INTEGER,
  finished_at INTEGER,
  deleted_at INTEGER
);
CREATE INDEX IF NOT EXISTS tasks_by_user ON tasks(user_id, deleted_at);
CREATE INDEX IF NOT EXISTS tasks_by_status ON tasks(status);
CREATE TABLE IF NOT EXISTS ledger (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL REFERENCES users(id),
  reason TEXT NOT NULL,
  delta INTEGER NOT NULL,
  balance_after INTEGER NOT NULL,
  note TEXT,
  task_id TEXT,
  actor_type TEXT,
  actor_id TEXT,
  payment_order_id TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS ledger_by_user ON ledger(user_id);
CREATE TABLE IF NOT EXISTS packages (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  credits INTEGER NOT NULL,
  bonus_credits INTEGER NOT NULL DEFAULT 0,
  price TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  is_enabled INTEGER NOT NULL,
  sort_order INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS payment_orders (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  package_id INTEGER NOT NULL,
  status TEXT NOT NULL,
  amount TEXT NOT NULL,
  credits INTEGER NOT NULL,
  package_snapshot_json TEXT NOT NULL,
  out_trade_no TEXT NOT NULL UNIQUE,
  platform_trade_no TEXT,
  payment_channel TEXT NOT NULL,
  pay_token_hash TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  paid_at INTEGER,
  expires_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS orders_by_user ON payment_orders(user_id);
CREATE TABLE IF NOT EXISTS coupons (
  code TEXT PRIMARY KEY,
  credits INTEGER NOT NULL,
  expires_at INTEGER
);
CREATE TABLE IF NOT EXISTS coupon_redemptions (
  code TEXT NOT NULL REFERENCES coupons(code),
  user_id TEXT NOT NULL REFERENCES users(id),
  created_at INTEGER NOT NULL,
  PRIMARY KEY (code, user_id)
);
)sql");
}

// Also runs at each start. Rows whose key exists are skipped, so local edits survive, and a price
// changed here does not reach a database that already has that package.
void Db::seed() {
  // Packages: some on sale, one withdrawn, two sharing a sort order.
  exec(R"sql(
INSERT OR IGNORE INTO packages (id, name, credits, bonus_credits, price, description, is_enabled, sort_order) VALUES
  (1, '入门积分包', 100, 0, '9.90', '适合初次体验各类创作工具', 1, 10),
  (2, '进阶积分包', 500, 50, '45.00', '日常创作的常用选择', 1, 20),
  (3, '专业积分包', 1200, 200, '98.00', '', 1, 20),
  (4, '旗舰积分包', 3000, 600, '228.00', '视频与数字人创作的高频之选', 1, 30),
  (5, '限时体验包', 50, 0, '1.00', '活动已结束', 0, 5);
INSERT OR IGNORE INTO coupons (code, credits, expires_at) VALUES
  ('BW-WELCOME-100', 100, NULL),
  ('BW-SPRING-050', 50, NULL),
  ('BW-CREATOR-300', 300, NULL),
  ('BW-EXPIRED-020', 20, 1577836800000);
)sql");
}

// ---- Transaction ------------------------------------------------------------------------------

Transaction::Transaction(Db& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

// Calls SQLite directly and ignores the result, because Db::exec could throw and a destructor must
// not, least of all while another exception is unwinding.
Transaction::~Transaction() {
  if (!done_) {
    sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void Transaction::commit() {
  // If COMMIT throws, done_ stays false and the destructor still rolls back.
  db_.exec("COMMIT");
  done_ = true;
}

}  // namespace bw::gateway_sim
