#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bw::gateway_sim {

struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One prepared statement. Values are always bound, never spliced into SQL text.
class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int index, int64_t value);
  Stmt& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Stmt& bind(int index, std::string_view value);
  Stmt& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Stmt& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Stmt& bind(int index, std::nullptr_t);
  Stmt& bind(int index, const std::optional<std::string>& value);
  Stmt& bind(int index, const std::optional<int64_t>& value);

  template <typename... Args>
  Stmt& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // true while rows come; false when done.
  bool step();
  // Runs to completion; answers the number of changed rows.
  int run();

  bool is_null(int col) const;
  int64_t i64(int col) const;
  std::string text(int col) const;
  std::optional<std::string> opt_text(int col) const;
  std::optional<int64_t> opt_i64(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// The simulator's database: one connection, used under one lock.
class Db {
 public:
  explicit Db(const std::string& path);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
  sqlite3* handle() { return db_; }

  void exec(const char* sql);

  template <typename... Args>
  int run(std::string_view sql, const Args&... args) {
    Stmt s(db_, sql);
    s.bind_all(args...);
    return s.run();
  }

  int64_t last_insert_id() const { return sqlite3_last_insert_rowid(db_); }

 private:
  void create_schema();
  void seed();

  sqlite3* db_ = nullptr;
  std::mutex mutex_;
};

// BEGIN IMMEDIATE ... COMMIT; rolls back unless committed. Hold the Db lock around it.
class Transaction {
 public:
  explicit Transaction(Db& db);
  ~Transaction();
  void commit();

 private:
  Db& db_;
  bool done_ = false;
};

}  // namespace bw::gateway_sim
