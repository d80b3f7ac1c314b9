/*
 * Answers the task requests: listing workflows, and creating, listing, reading, deleting and
 * downloading tasks. Each handler authenticates first, and the task queries are limited to the
 * caller's own rows that are not deleted. Creation checks the input against the workflow, then
 * stores the task and charges its credits in one transaction and wakes the runner, which does the
 * rest in the background. Clients follow the progress by reading the row again. Deletion only
 * marks the row, after cancelling and refunding a task that was not finished.
 */
#include "tasks.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "accounts.hpp"
#include "catalog.hpp"
#include "clock.hpp"
#include "http_util.hpp"
#include "ledger.hpp"
#include "security.hpp"
#include "task_runner.hpp"

namespace bw::gateway_sim {

namespace {

constexpr size_t kMaxParams = 64;
// Counted in bytes, not characters: at three UTF-8 bytes each, about 5333 Chinese characters fit.
constexpr size_t kMaxParamBytes = 16000;

// task_json reads these columns by position, from id at 0 to finished_at at 15, so a change of
// order here must be made there too.
const char* kTaskColumns =
    "id, workflow_key, status, params_json, asset_bindings_json, credit_cost, result_kind, result_mime, "
    "result_file_name, result_size, result_payload_json, error_message, created_at, updated_at, started_at, "
    "finished_at, user_id";

// Ids become part of a file path in result_path, while the route pattern accepts any character but
// a slash. The narrow set here keeps dots and other path characters out.
bool valid_id(const std::string& id) {
  return !id.empty() && id.size() <= 64 &&
         std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

// Credits of a task in one of these states are settled, so deleting it refunds nothing. The
// active-task count in handle_create lists the same three.
bool is_final(const std::string& status) {
  return status == "succeeded" || status == "failed" || status == "cancelled";
}

// Queue place of every waiting task (1 = next to start), over all users.
std::unordered_map<std::string, int64_t> queue_places(Db& db) {
  std::unordered_map<std::string, int64_t> places;
  // Same filter and order as start_queued, so place 1 is the task the next free worker takes.
  Stmt s(db.handle(), "SELECT id FROM tasks WHERE status = 'queued' AND deleted_at IS NULL ORDER BY seq");
  int64_t n = 0;
  while (s.step()) places[s.text(0)] = ++n;
  return places;
}

// Reads the row the statement currently stands on. Stored JSON that cannot be parsed becomes an
// empty object, so one bad row does not spoil a whole list.
json task_json(Stmt& s, const std::unordered_map<std::string, int64_t>& places) {
  auto opt_time = [](const std::optional<int64_t>& t) { return t ? json(iso8601_utc(*t)) : json(nullptr); };
  std::string id = s.text(0);
  std::string status = s.text(2);
  json params = json::parse(s.text(3), nullptr, false);
  json bindings = json::parse(s.text(4), nullptr, false);
  json task = {{"id", id},
               {"workflow_key", s.text(1)},
               {"status", status},
               {"queue_position", nullptr},
               {"queue_ahead_count", nullptr},
               {"params_json", params.is_object() ? params : json::object()},
               {"asset_bindings", bindings.is_object() ? bindings : json::object()},
               {"credit_cost", s.i64(5)},
               {"result_asset", nullptr},
               {"result_payload", nullptr},
               {"error_message", s.is_null(11) ? json(nullptr) : json(s.text(11))},
               {"created_at", iso8601_utc(s.i64(12))},
               {"updated_at", iso8601_utc(s.i64(13))},
               {"started_at", opt_time(s.opt_i64(14))},
               {"finished_at", opt_time(s.opt_i64(15))}};
  // Only queued tasks are in the map; for others both fields stay null. Place 3 means 2 tasks
  // ahead.
  if (auto it = places.find(id); it != places.end()) {
    task["queue_position"] = it->second;
    task["queue_ahead_count"] = it->second - 1;
  }
  // The four result columns are written by one update on success, so testing the kind covers the
  // other three.
  if (!s.is_null(6)) {
    task["result_asset"] = {{"kind", s.text(6)},
                            {"mime_type", s.text(7)},
                            {"file_name", s.text(8)},
                            {"size_bytes", s.i64(9)}};
  }
  if (!s.is_null(10)) {
    json payload = json::parse(s.text(10), nullptr, false);
    if (!payload.is_discarded()) task["result_payload"] = payload;
  }
  return task;
}

// Takes no lock of its own; both callers hold it, which keeps the queue places and the row
// consistent. A task of another user gets the same 404 as one that does not exist.
json load_task_json(Context& ctx, const std::string& user_id, const std::string& task_id) {
  auto places = queue_places(ctx.db);
  Stmt s(ctx.db.handle(),
         std::string("SELECT ") + kTaskColumns + " FROM tasks WHERE id = ? AND user_id = ? AND deleted_at IS NULL");
  s.bind_all(task_id, user_id);
  if (!s.step()) fail(404, "任务不存在或已删除。");
  return task_json(s, places);
}

std::string kind_name(const std::string& kind) {
  if (kind == "image") return "图片";
  if (kind == "video") return "视频";
  if (kind == "audio") return "音频";
  return kind;
}

// Checks the task's parameters against the workflow's fields; answers them as stored.
json checked_params(const WorkflowDef& wf, const json& body) {
  json params = json::object();
  auto it = body.find("params");
  // Missing or null params count as an empty object, and the required fields are still checked
  // below.
  if (it != body.end() && !it->is_null()) {
    if (!it->is_object()) fail(422, "任务参数（params）必须是 JSON 对象。");
    if (it->size() > kMaxParams) fail(422, "任务参数过多。");
    for (auto& [key, value] : it->items()) {
      // Numbers must be sent as text too, "1024" rather than 1024. mentions() relies on this,
      // since it reads values as strings without a check.
      if (!value.is_string()) fail(422, "任务参数 " + printable(key, 40) + " 必须是文本。");
      if (value.get_ref<const std::string&>().size() > kMaxParamBytes)
        fail(422, "任务参数 " + printable(key, 40) + " 过长。");
      // Keys the workflow does not define are kept rather than refused.
      params[key] = value;
    }
  }
  for (const auto& field : wf.fields) {
    std::string value = params.contains(field.key) ? params[field.key].get<std::string>() : std::string();
    // True for an empty value as well as for one of white space only. An optional blank field
    // skips the option and range checks.
    bool blank = std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isspace(c); });
    if (blank) {
      if (field.required) fail(422, "请填写" + field.label + "（" + field.key + "）。");
      continue;
    }
    if (!field.options.empty() &&
        std::none_of(field.options.begin(), field.options.end(), [&](const auto& o) { return o.first == value; }))
      fail(422, field.label + "（" + field.key + "）的取值不受支持。");
    if (field.integer_range) {
      auto [lo, hi] = *field.integer_range;
      // At most 9 digits, so stoll below cannot overflow, and signs are refused. For a range of 1
      // to 10, "10" passes, while "12" and "-3" fail.
      bool digits =
          value.size() <= 9 && std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); });
      if (!digits || std::stoll(value) < lo || std::stoll(value) > hi)
        fail(422, field.label + "（" + field.key + "）需为 " + std::to_string(lo) + " 到 " + std::to_string(hi) +
                      " 之间的整数。");
    }
  }
  return params;
}

// Bindings as sent (input name -> asset id), checked against the workflow's slots.
json checked_bindings(const WorkflowDef& wf, const json& body) {
  json bindings = json::object();
  auto it = body.find("asset_bindings");
  if (it != body.end() && !it->is_null()) {
    if (!it->is_object()) fail(422, "素材绑定（asset_bindings）必须是 JSON 对象。");
    for (auto& [name, value] : it->items()) {
      // Null means the input is left unbound; if the slot is required, the loop further down
      // refuses the request.
      if (value.is_null()) continue;
      // Unlike extra parameters, an input name the workflow does not have is an error.
      auto slot = std::find_if(wf.slots.begin(), wf.slots.end(), [&](const SlotDef& s) { return s.name == name; });
      if (slot == wf.slots.end()) fail(422, "该工作流没有名为 " + printable(name, 40) + " 的素材输入。");
      if (!value.is_string() || value.get_ref<const std::string&>().empty())
        fail(422, "素材绑定 " + name + " 必须是素材编号文本。");
      // Whether the asset exists, belongs to the user and has the right kind is checked later in
      // handle_create, under the database lock.
      bindings[name] = value;
    }
  }
  for (const auto& slot : wf.slots) {
    if (slot.required && !bindings.contains(slot.name)) fail(422, "请上传" + slot.label + "（" + slot.name + "）。");
  }
  return bindings;
}

// Expects the object checked_params returned, in which each value is text; get would throw on
// anything else.
bool mentions(const json& params, const std::string& marker) {
  for (const char* key : {"prompt", "lyrics", "script", "text", "tags"}) {
    auto it = params.find(key);
    if (it != params.end() && it->get<std::string>().find(marker) != std::string::npos) return true;
  }
  return false;
}

void handle_workflows(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  // The returned user is not needed, as the catalog is the same for everyone; the call is there to
  // turn away requests without a valid login.
  authenticate(ctx, req);
  ojson list = ojson::array();
  for (const auto& wf : workflow_catalog()) list.push_back(workflow_summary_json(wf));
  send_json(res, 200, list);
}

void handle_list(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  AuthUser user = authenticate(ctx, req);
  json list = json::array();
  auto lock = ctx.db.lock();
  // Worked out once for the whole list and under the same lock as the query, so places and
  // statuses agree.
  auto places = queue_places(ctx.db);
  Stmt s(ctx.db.handle(), std::string("SELECT ") + kTaskColumns +
                              " FROM tasks WHERE user_id = ? AND deleted_at IS NULL ORDER BY seq DESC");
  s.bind(1, user.id);
  while (s.step()) list.push_back(task_json(s, places));
  send_json(res, 200, list);
}

void handle_get(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  AuthUser user = authenticate(ctx, req);
  std::string id = req.matches[1];
  if (!valid_id(id)) fail(404, "任务不存在或已删除。");
  auto lock = ctx.db.lock();
  send_json(res, 200, load_task_json(ctx, user.id, id));
}

void handle_create(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  AuthUser user = authenticate(ctx, req);
  json body = read_json_object(req);
  std::string key = require_text(body, "workflow_key", "工作流");
  const WorkflowDef* wf = find_workflow(key);
  if (!wf) fail(422, "未知的工作流：" + printable(key, 64) + "。");
  // Checks that need no database come first, so a malformed request is refused without taking the
  // lock.
  json params = checked_params(*wf, body);
  json bindings = checked_bindings(*wf, body);
  // Lets the client's handling of a busy GPU pool be tried out.
  if (mentions(params, "[no-gpu]")) fail(503, "gpu_resources_unavailable");

  json task;
  {
    // One lock and transaction cover the checks, the insert and the charge. Otherwise two requests
    // at once could both pass on the last free slot or the last credits.
    auto lock = ctx.db.lock();
    Transaction tx(ctx.db);
    // Optional slots without a binding are skipped. An asset of another user is reported as
    // missing, like one that does not exist.
    for (const auto& slot : wf->slots) {
      if (!bindings.contains(slot.name)) continue;
      Stmt s(ctx.db.handle(), "SELECT kind FROM assets WHERE id = ? AND user_id = ?");
      s.bind_all(bindings[slot.name].get<std::string>(), user.id);
      if (!s.step()) fail(404, "素材不存在或已失效：" + slot.label + "（" + slot.name + "），请重新上传。");
      if (s.text(0) != slot.kind)
        fail(422, slot.label + "（" + slot.name + "）需要" + kind_name(slot.kind) + "素材，收到的是" +
                      kind_name(s.text(0)) + "。");
    }
    int64_t active = 0, balance = 0;
    {
      Stmt s(ctx.db.handle(), "SELECT COUNT(*) FROM tasks WHERE user_id = ? AND deleted_at IS NULL AND "
                              "status NOT IN ('succeeded', 'failed', 'cancelled')");
      s.bind(1, user.id);
      s.step();
      active = s.i64(0);
    }
    // Queued tasks count as well as running ones: with a limit of 3 and 3 unfinished tasks, the
    // next request gets 429.
    if (active >= ctx.config.max_active_tasks) fail(429, "concurrency_limit");
    {
      Stmt s(ctx.db.handle(), "SELECT credit_balance FROM users WHERE id = ?");
      s.bind(1, user.id);
      s.step();
      balance = s.i64(0);
    }
    // A balance equal to the cost is enough: 5 credits pay for a task costing 5 and leave 0.
    if (balance < wf->credit_cost) fail(402, "quota_exhausted");

    std::string id = new_id("tsk_");
    int64_t now = now_ms();
    // The cost is stored with the task, so a later refund returns what was charged even if the
    // catalog has changed by then.
    ctx.db.run("INSERT INTO tasks (id, user_id, workflow_key, status, params_json, asset_bindings_json, credit_cost, "
               "created_at, updated_at) VALUES (?, ?, ?, 'queued', ?, ?, ?, ?, ?)",
               id, user.id, wf->key, params.dump(), bindings.dump(), static_cast<int64_t>(wf->credit_cost), now, now);
    // A free workflow gets no ledger entry. The change is negative here and positive for refunds.
    if (wf->credit_cost > 0) {
      apply_credit_change(ctx.db,
                          CreditChange{user.id, "task_consume", -wf->credit_cost, "workflow:" + wf->key, id,
                                       std::string("user"), user.id, std::nullopt},
                          now);
    }
    tx.commit();
    // Read while the lock is still held, so the runner cannot take the task first and the answer
    // shows it queued with its place.
    task = load_task_json(ctx, user.id, id);
  }
  // Without this the task would wait for the next tick. It comes after the block so that the
  // runner can get the database lock at once.
  if (ctx.runner) ctx.runner->wake();
  send_json(res, 201, task);
}

// Removes a task from the user's list; an unfinished one is cancelled first and its credits return.
void delete_task(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  AuthUser user = authenticate(ctx, req);
  std::string id = req.matches[1];
  if (!valid_id(id)) fail(404, "任务不存在或已删除。");
  std::optional<std::string> file_name;
  {
    auto lock = ctx.db.lock();
    Transaction tx(ctx.db);
    std::string status;
    int64_t cost = 0;
    {
      Stmt s(ctx.db.handle(), "SELECT status, credit_cost, result_file_name FROM tasks "
                              "WHERE id = ? AND user_id = ? AND deleted_at IS NULL");
      s.bind_all(id, user.id);
      if (!s.step()) fail(404, "任务不存在或已删除。");
      status = s.text(0);
      cost = s.i64(1);
      // Empty until the task has succeeded. If a result is being made right now, the runner
      // notices the cancellation and removes the file itself.
      file_name = s.opt_text(2);
    }
    int64_t now = now_ms();
    // A succeeded task has earned its credits and a failed one was already refunded, so only
    // unfinished tasks get credits back.
    if (!is_final(status)) {
      // Leaving the running state frees the worker, and it makes the runner's final update match
      // no row, so the cancelled task is neither completed nor refunded again.
      ctx.db.run("UPDATE tasks SET status = 'cancelled', phase_ends_at = NULL, finished_at = ? WHERE id = ?", now, id);
      if (cost > 0) {
        apply_credit_change(ctx.db,
                            CreditChange{user.id, "task_refund", cost, std::string("task_refund:任务已取消"), id,
                                         std::string("user"), user.id, std::nullopt},
                            now);
      }
    }
    // The row stays in the table; the queries here leave it out through deleted_at.
    ctx.db.run("UPDATE tasks SET deleted_at = ?, updated_at = ? WHERE id = ?", now, now, id);
    tx.commit();
  }
  if (file_name && ctx.runner) {
    // Done after the commit and with errors ignored: a file that is already gone must not turn a
    // completed deletion into a failure.
    std::error_code ec;
    std::filesystem::remove(ctx.runner->result_path(id, *file_name), ec);
  }
  // A cancelled task may have freed a worker for the next one in the queue.
  if (ctx.runner) ctx.runner->wake();
  send_json(res, 200, json{{"id", id}, {"deleted", true}});
}

void handle_artifact(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  AuthUser user = authenticate(ctx, req);
  std::string id = req.matches[1];
  if (!valid_id(id)) fail(404, "任务不存在或已删除。");
  std::string file_name, mime;
  {
    // The lock covers only the row lookup; the file is read without it, so a large download does
    // not hold up other requests.
    auto lock = ctx.db.lock();
    Stmt s(ctx.db.handle(), "SELECT result_file_name, result_mime FROM tasks "
                            "WHERE id = ? AND user_id = ? AND deleted_at IS NULL");
    s.bind_all(id, user.id);
    if (!s.step()) fail(404, "任务不存在或已删除。");
    // The name is set only on success, so waiting, running and failed tasks end here.
    if (s.is_null(0)) fail(404, "任务尚未生成结果文件。");
    file_name = s.text(0);
    mime = s.text(1);
  }
  std::ifstream in(ctx.runner->result_path(id, file_name), std::ios::binary);
  // The row promises a result but its file cannot be opened, for instance because the task was
  // deleted just after the lookup. That is answered with 410 rather than 404.
  if (!in) fail(410, "结果文件已不存在。");
  std::ostringstream bytes;
  // Reads the whole file into memory before answering, so large results cost that much per
  // download.
  bytes << in.rdbuf();
  res.status = 200;
  res.set_header("Content-Disposition", "attachment; filename=\"" + file_name + "\"");
  res.set_content(bytes.str(), mime);
}

}  // namespace

// The handlers keep a reference to ctx, which must therefore outlive the server. The id pattern
// stops at a slash, so the route for one task does not also catch its artifact path.
void register_task_routes(httplib::Server& server, Context& ctx) {
  server.Get("/api/v1/workflows", api([&ctx](auto& req, auto& res) { handle_workflows(ctx, req, res); }));
  server.Get("/api/v1/tasks", api([&ctx](auto& req, auto& res) { handle_list(ctx, req, res); }));
  server.Post("/api/v1/tasks", api([&ctx](auto& req, auto& res) { handle_create(ctx, req, res); }));
  server.Get(R"(/api/v1/tasks/([^/]+))", api([&ctx](auto& req, auto& res) { handle_get(ctx, req, res); }));
  server.Get(R"(/api/v1/tasks/([^/]+)/artifact)",
             api([&ctx](auto& req, auto& res) { handle_artifact(ctx, req, res); }));

  // In this mode DELETE is still registered, so that it answers 405 with a hint instead of the 404
  // of an unknown route.
  if (ctx.config.legacy_delete) {
    // An older gateway: no DELETE method, deletion through POST.
    server.Delete(R"(/api/v1/tasks/([^/]+))",
                  api([](auto&, auto&) { fail(405, "不支持 DELETE 请求，请使用 POST 删除接口。"); }));
    // Both POST paths lead to the same handler as DELETE in the other mode, so cancelling and
    // refunding work alike.
    server.Post(R"(/api/v1/tasks/([^/]+)/delete)", api([&ctx](auto& req, auto& res) { delete_task(ctx, req, res); }));
    server.Post(R"(/api/v1/tasks/([^/]+)/remove)", api([&ctx](auto& req, auto& res) { delete_task(ctx, req, res); }));
  } else {
    server.Delete(R"(/api/v1/tasks/([^/]+))", api([&ctx](auto& req, auto& res) { delete_task(ctx, req, res); }));
  }
}

}  // namespace bw::gateway_sim
