/*
 * Moves tasks through their simulated phases on one background thread and makes the result files.
 * Each tick first ends the phases whose time is up, then hands free workers to the oldest queued
 * tasks, and now and then clears expired records. Progress is kept in the task rows, while stop_
 * and woken_, guarded by mutex_, only steer the thread. Results are made and written without the
 * database lock, so a request may cancel a task meanwhile. The closing updates therefore check the
 * status again before they store a result or refund credits.
 */
#include "task_runner.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "billing.hpp"
#include "catalog.hpp"
#include "clock.hpp"
#include "ledger.hpp"
#include "media.hpp"

namespace bw::gateway_sim {

namespace {

using json = nlohmann::json;

// Nominal length, which scaled() divides by the configured speed: 2000 ms at speed 4 lasts 500 ms.
constexpr int64_t kProvisioningMs = 2000;
constexpr std::chrono::milliseconds kTick{50};
constexpr int64_t kHousekeepingEveryMs = 10000;

// Any kind not named here, images included, takes 6000 ms before scaling.
int64_t running_ms(const std::string& result_kind) {
  if (result_kind == "video") return 12000;
  if (result_kind == "audio") return 8000;
  if (result_kind == "json") return 3000;
  return 6000;
}

// A missing key and a value that is not text both give an empty string, so callers cannot tell
// them from a blank one.
std::string param(const json& params, const char* key) {
  auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Numbers arrive as text. More than six digits, a sign or any other character gives the fallback,
// which also keeps stoi from overflowing. "512" gives 512, "0" is raised to 1, and "-5" gives the
// fallback.
int int_param(const json& params, const char* key, int fallback) {
  std::string text = param(params, key);
  auto digit = [](unsigned char c) { return std::isdigit(c) != 0; };
  if (text.empty() || text.size() > 6 || !std::all_of(text.begin(), text.end(), digit)) return fallback;
  return std::max(1, std::stoi(text));
}

// The bytes go to the result file and the other fields to the task row. The payload stays null
// except for JSON results.
struct Produced {
  std::string bytes;
  std::string kind, mime, extension;
  json payload = nullptr;
};

// The seed mixes the text with the task id, so two tasks with the same prompt get different seeds,
// while a task whose result is made again after a restart gets the same one.
Produced produce_result(const WorkflowDef& wf, const std::string& task_id, const json& params,
                        uint64_t video_min_bytes) {
  std::string text = param(params, "prompt") + param(params, "lyrics") + param(params, "script");
  uint64_t seed = seed_from_text(text + "|" + task_id);
  if (wf.result_kind == "image") {
    int w = int_param(params, "width", 1024), h = int_param(params, "height", 1024);
    fit_within(w, h, 256);
    return {make_png(w, h, seed), "image", "image/png", ".png"};
  }
  if (wf.result_kind == "video") {
    int w = int_param(params, "width", 480), h = int_param(params, "height", 832);
    fit_within(w, h, 112);
    return {make_webm(w, h, 20, 10, seed, video_min_bytes), "video", "video/webm", ".webm"};
  }
  if (wf.result_kind == "audio") {
    return {make_wav(wf.task_type == "audio_generation" ? 3.0 : 2.0, seed), "audio", "audio/wav", ".wav"};
  }
  bool english = param(params, "language") == "en";
  json payload = {{"workflow_key", wf.key},
                  {"caption", english ? "A calm landscape with soft light, rolling hills and a warm sun."
                                      : "一幅光线柔和的风景画面：连绵的山丘，温暖的太阳挂在天边。"},
                  {"confidence", 0.92}};
  // The same JSON is returned twice, as indented file content and as the payload for the row, so
  // the two agree.
  return {payload.dump(2), "json", "application/json", ".json", payload};
}

// Writes to a neighbouring ".part" file and renames it, so a reader never finds a half-written
// result under the final name. The inner block closes the stream before the rename.
bool write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::path tmp = path;
  tmp += ".part";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

}  // namespace

// Parsing is done without exceptions: broken JSON yields a value that is not an object and so
// counts as no mention. The search is case-sensitive and finds the marker anywhere in the text.
bool prompt_mentions(const std::string& params_json, const std::string& marker) {
  json params = json::parse(params_json, nullptr, false);
  if (!params.is_object()) return false;
  for (const char* key : {"prompt", "lyrics", "script", "text", "tags"}) {
    if (param(params, key).find(marker) != std::string::npos) return true;
  }
  return false;
}

bool wants_failure(const std::string& params_json) { return prompt_mentions(params_json, "[fail]"); }

// The first key in the list with a complete marker wins; one without a closing bracket is passed
// over. For "sea [result-name:my pic]" and ".png", the marker starts at 4 and is 13 long, the
// bracket is at 23, so 6 characters from 17 are taken: "my pic.png".
std::string result_file_name(const std::string& task_id, const std::string& params_json, const std::string& extension) {
  json params = json::parse(params_json, nullptr, false);
  if (params.is_object()) {
    static const std::string marker = "[result-name:";
    for (const char* key : {"prompt", "lyrics", "script", "text", "tags"}) {
      std::string text = param(params, key);
      auto start = text.find(marker);
      if (start == std::string::npos) continue;
      auto end = text.find(']', start);
      if (end == std::string::npos) continue;
      return text.substr(start + marker.size(), end - start - marker.size()) + extension;
    }
  }
  return task_id + extension;
}

TaskRunner::TaskRunner(Context& ctx) : ctx_(ctx) {}

TaskRunner::~TaskRunner() { stop(); }

// Does nothing while a thread exists. Clearing stop_ lets the runner be started again after
// stop().
void TaskRunner::start() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] { loop(); });
}

// The flag changes under the mutex so that the loop cannot check it, miss the notification and
// then sleep. The join happens after the mutex is released, because the loop needs it to see the
// flag. A tick in progress is finished first.
void TaskRunner::stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TaskRunner::wake() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Remembers a call made during a tick, so the following wait returns at once.
    woken_ = true;
  }
  cv_.notify_all();
}

// Takes only the extension from the listed name: "my pic.png" of task tsk_1 is kept as tsk_1.png.
// This must match the path advance_phases writes to.
std::filesystem::path TaskRunner::result_path(const std::string& task_id, const std::string& file_name) const {
  auto dot = file_name.rfind('.');
  return ctx_.results_dir / (task_id + (dot == std::string::npos ? std::string() : file_name.substr(dot)));
}

// At least 1 ms, so a phase never ends at the moment it begins, even when a high speed would round
// it to 0.
int64_t TaskRunner::scaled(int64_t ms) const {
  return std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(ms) / ctx_.config.speed));
}

void TaskRunner::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    // Released during the tick so that wake() and stop() need not wait for database and file work.
    lock.unlock();
    try {
      tick();
    } catch (const std::exception& e) {
      ctx_.console.line(std::string("[runner] error: ") + e.what());
    }
    lock.lock();
    cv_.wait_for(lock, kTick, [this] { return stop_ || woken_; });
    woken_ = false;
  }
}

void TaskRunner::tick() {
  int64_t now = now_ms();
  advance_phases(now);
  // The clock is read again because making results may have taken a while. Running after
  // advance_phases lets workers freed in this tick be reused at once.
  start_queued(now_ms());
  if (now - last_housekeeping_ >= kHousekeepingEveryMs) {
    housekeeping(now);
    last_housekeeping_ = now;
  }
}

void TaskRunner::start_queued(int64_t now) {
  auto lock = ctx_.db.lock();
  Transaction tx(ctx_.db);
  int64_t busy = 0;
  {
    Stmt s(ctx_.db.handle(), "SELECT COUNT(*) FROM tasks WHERE status IN ('provisioning', 'running')");
    s.step();
    busy = s.i64(0);
  }
  int64_t free_workers = ctx_.config.workers - busy;
  // Leaving without a commit loses nothing, as only a count has been read. With 3 workers and 1
  // busy, up to 2 tasks are started below.
  if (free_workers <= 0) return;
  // The ids are collected first, so no row is changed while the query over the same rows is still
  // open.
  std::vector<std::string> picked;
  {
    Stmt s(ctx_.db.handle(),
           "SELECT id FROM tasks WHERE status = 'queued' AND deleted_at IS NULL ORDER BY seq LIMIT ?");
    s.bind(1, free_workers);
    while (s.step()) picked.push_back(s.text(0));
  }
  for (const auto& id : picked) {
    ctx_.db.run("UPDATE tasks SET status = 'provisioning', started_at = ?, updated_at = ?, phase_ends_at = ? "
                "WHERE id = ?",
                now, now, now + scaled(kProvisioningMs), id);
  }
  tx.commit();
}

void TaskRunner::advance_phases(int64_t now) {
  struct Due {
    std::string id, user_id, workflow_key, status, params_json, bindings_json;
    int64_t credit_cost;
  };
  // A copy of the due rows, so the lock can be released before the slow work. Each task moves on
  // by at most one phase per tick.
  std::vector<Due> due;
  {
    auto lock = ctx_.db.lock();
    Stmt s(ctx_.db.handle(),
           "SELECT id, user_id, workflow_key, status, params_json, asset_bindings_json, credit_cost FROM tasks "
           "WHERE status IN ('provisioning', 'running') AND phase_ends_at <= ? ORDER BY seq");
    s.bind(1, now);
    while (s.step()) due.push_back({s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.text(5), s.i64(6)});
  }

  for (const auto& task : due) {
    const WorkflowDef* wf = find_workflow(task.workflow_key);
    if (task.status == "provisioning") {
      auto lock = ctx_.db.lock();
      // The status condition leaves a task alone if it was cancelled after the list was read. An
      // unknown workflow runs as long as an image and fails at the end of that phase.
      ctx_.db.run("UPDATE tasks SET status = 'running', updated_at = ?, phase_ends_at = ? "
                  "WHERE id = ? AND status = 'provisioning'",
                  now, now + scaled(running_ms(wf ? wf->result_kind : "image")), task.id);
      continue;
    }

    bool failed = !wf || wants_failure(task.params_json);
    Produced result;
    std::filesystem::path path;
    if (!failed) {
      json params = json::parse(task.params_json, nullptr, false);
      // An exception that escaped here would leave the task due, and every later tick would
      // stumble over it again.
      try {
        result =
            produce_result(*wf, task.id, params.is_object() ? params : json::object(), ctx_.config.video_min_bytes);
      } catch (const std::exception& e) {
        ctx_.console.line("[runner] cannot produce result of task " + task.id + ": " + e.what());
        failed = true;
      }
      path = ctx_.results_dir / (task.id + result.extension);
      // The file is in place before the row says succeeded, so a client that sees the status can
      // fetch the result.
      if (!failed && !write_file(path, result.bytes)) {
        ctx_.console.line("[runner] cannot write result of task " + task.id);
        failed = true;
      }
    }

    auto lock = ctx_.db.lock();
    Transaction tx(ctx_.db);
    int64_t done_at = now_ms();
    std::vector<std::string> dropped_assets;
    // Takes effect only on a failing task, so a prompt normally needs "[fail]" beside this marker.
    if (failed && prompt_mentions(task.params_json, "[drop-assets]")) {
      // The gateway forgets the task's materials, as it does once it no longer keeps them.
      json bindings = json::parse(task.bindings_json, nullptr, false);
      if (bindings.is_object()) {
        for (const auto& [slot, id] : bindings.items()) {
          if (!id.is_string()) continue;
          if (ctx_.db.run("DELETE FROM assets WHERE id = ? AND user_id = ?", id.get<std::string>(), task.user_id) > 0)
            dropped_assets.push_back(id.get<std::string>());
        }
      }
    }
    if (failed) {
      int changed = ctx_.db.run("UPDATE tasks SET status = 'failed', error_message = ?, updated_at = ?, "
                                "finished_at = ?, phase_ends_at = NULL WHERE id = ? AND status = 'running'",
                                "任务执行失败，积分已退回。", done_at, done_at, task.id);
      // No row changes when the task was cancelled meanwhile. delete_task has then already
      // returned the credits, so this check prevents a second refund.
      if (changed > 0 && task.credit_cost > 0) {
        apply_credit_change(ctx_.db,
                            CreditChange{task.user_id, "task_refund", task.credit_cost,
                                         std::string("task_refund:任务执行失败"), task.id, std::string("system"),
                                         std::string("task_runner"), std::nullopt},
                            done_at);
      }
    } else {
      // A missing payload is stored as SQL NULL, not as the text "null", because task_json tests
      // the column for NULL.
      int changed =
          ctx_.db.run("UPDATE tasks SET status = 'succeeded', result_kind = ?, result_mime = ?, result_file_name = ?, "
                      "result_size = ?, result_payload_json = ?, updated_at = ?, finished_at = ?, phase_ends_at = NULL "
                      "WHERE id = ? AND status = 'running' AND deleted_at IS NULL",
                      result.kind, result.mime, result_file_name(task.id, task.params_json, result.extension),
                      static_cast<int64_t>(result.bytes.size()),
                      result.payload.is_null() ? std::optional<std::string>()
                                               : std::optional<std::string>(result.payload.dump()),
                      done_at, done_at, task.id);
      // The row held no file name when delete_task read it, so removing the file falls to this
      // thread.
      if (changed == 0) {
        std::error_code ec;
        std::filesystem::remove(path, ec);  // deleted while it ran
      }
    }
    tx.commit();
    // Files go only after the commit, so a failed transaction cannot leave asset rows without
    // their files.
    for (const auto& id : dropped_assets) {
      std::error_code ec;
      std::filesystem::remove(ctx_.assets_dir / id, ec);
    }
  }
}

void TaskRunner::housekeeping(int64_t now) {
  auto lock = ctx_.db.lock();
  expire_overdue_orders(ctx_.db, now);
  ctx_.db.run("DELETE FROM access_tokens WHERE expires_at <= ?", now);
  // A rotated refresh token is kept for the grace period: with 30 s, it goes once it was rotated
  // 30000 ms ago or earlier.
  ctx_.db.run("DELETE FROM refresh_tokens WHERE expires_at <= ? OR (rotated_at IS NOT NULL AND rotated_at <= ?)", now,
              now - ctx_.config.refresh_grace_sec * 1000);
  ctx_.db.run("DELETE FROM otp_codes WHERE expires_at <= ?", now);
}

}  // namespace bw::gateway_sim
