/*
 * Builds the simulator from its parts and keeps it running on a loopback port. Start-up goes in
 * dependency order: data folders, database, context, task runner, server hooks, port, routes, and
 * last the two background threads. A request first meets the pre-routing hook, which deals with
 * cross-origin headers, added latency and injected faults, and only then a route handler. The
 * error hook fills in answers left empty, and the logger writes one line at the end. Those hooks
 * pass timing and drop state to each other through thread-local variables.
 */
#include "server.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "accounts.hpp"
#include "assets.hpp"
#include "billing.hpp"
#include "clock.hpp"
#include "dev_endpoints.hpp"
#include "fault_injection.hpp"
#include "http_util.hpp"
#include "payment_page.hpp"
#include "security.hpp"
#include "tasks.hpp"
#include "updates.hpp"

namespace bw::gateway_sim {

namespace {

// Per-request bookkeeping for the log line; httplib serves a connection on one thread.
thread_local std::chrono::steady_clock::time_point t_started;
// Set by the pre-routing handler and cleared by the logger. A request answered before that handler
// runs leaves it false, so its log line shows "-" instead of a time measured from an earlier
// request on the same thread.
thread_local bool t_timed = false;
thread_local bool t_dropped = false;

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Gives 0 for a missing or non-numeric length and for one of more than 19 digits. The largest
// 19-digit number, 9999999999999999999, still fits in 64 bits, so stoull cannot overflow.
uint64_t declared_length(const httplib::Request& req) {
  std::string text = req.get_header_value("Content-Length");
  auto digit = [](unsigned char c) { return std::isdigit(c) != 0; };
  if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), digit)) return 0;
  return std::stoull(text);
}

}  // namespace

Simulator::Simulator(Config config) : config_(std::move(config)) {}

// The listener must be joined first, because destroying a joinable std::thread ends the process.
// Members then go in reverse order of declaration, so the server and the runner are gone before
// the context and the database they use.
Simulator::~Simulator() { stop(); }

bool Simulator::start(std::string& error) {
  // Process-wide setting: without it, writing to a connection the client has already closed could
  // kill the whole simulator.
  std::signal(SIGPIPE, SIG_IGN);
  if (!init_security()) {
    error = "libsodium could not be initialised";
    return false;
  }
  std::filesystem::path data = config_.data_dir;
  std::error_code ec;
  std::filesystem::create_directories(data / "assets", ec);
  // Runs only when the first folder was made, so `ec` still holds the first error for the single
  // check below.
  if (!ec) std::filesystem::create_directories(data / "results", ec);
  if (ec) {
    error = "cannot create data folder " + data.string() + ": " + ec.message();
    return false;
  }
  try {
    db_ = std::make_unique<Db>((data / "gateway.db").string());
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  // The base URL and the runner pointer are set further down: the runner needs a context to be
  // constructed, and the port is known only after binding.
  ctx_ = std::unique_ptr<Context>(
      new Context{config_, *db_, console_, "", data / "assets", data / "results", {}, nullptr});
  runner_ = std::make_unique<TaskRunner>(*ctx_);
  ctx_->runner = runner_.get();

  server_ = std::make_unique<httplib::Server>();
  server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
  install_hooks();

  const std::string host = "127.0.0.1";
  // Port 0 lets the system choose a free port; port_ then holds the real number, or a value of 0
  // or below when binding failed.
  if (config_.port == 0) {
    port_ = server_->bind_to_any_port(host);
  } else {
    port_ = server_->bind_to_port(host, config_.port) ? config_.port : -1;
  }
  if (port_ <= 0) {
    error = "cannot listen on " + host + ":" + std::to_string(config_.port) + " (port in use?)";
    return false;
  }
  ctx_->base_url = "http://" + host + ":" + std::to_string(port_);
  // Routes are registered before the listener starts, so no request can meet a half-filled route
  // table.
  register_routes();

  runner_->start();
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits up to 500 x 10 ms = 5 s, so that a true result means the server is already running.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!server_->is_running()) {
    error = "server did not start";
    stop();
    return false;
  }
  return true;
}

// The server goes first and its thread is joined, so handlers can still wake the runner while they
// finish. The checks allow for a start() that gave up early, and a second call, such as the one
// from the destructor, finds nothing left to join.
void Simulator::stop() {
  if (server_) server_->stop();
  if (listener_.joinable()) listener_.join();
  if (runner_) runner_->stop();
}

void Simulator::install_hooks() {
  Context& ctx = *ctx_;
  httplib::Server& server = *server_;
  // httplib reads and discards a body over this size and answers 413 itself, so the connection
  // stays in step; smaller limits (JSON bodies) are checked by the handlers.
  server.set_payload_max_length(config_.max_upload_bytes);

  // Refuse an oversized upload before its body is sent.
  server.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Only the asset path gets the upload limit; other paths get the JSON one. Clients that send
    // no Expect header do not come through here.
    uint64_t limit = req.path == "/api/v1/assets" ? config_.max_upload_bytes : kMaxJsonBodyBytes;
    if (declared_length(req) > limit) {
      send_error(res, 413,
                 req.path == "/api/v1/assets" ? upload_too_large_detail(config_.max_upload_bytes)
                                              : default_detail(413));
      return 413;
    }
    return 100;
  });

  server.set_pre_routing_handler([&ctx](const httplib::Request& req, httplib::Response& res) {
    t_started = std::chrono::steady_clock::now();
    t_timed = true;
    t_dropped = false;

    std::string origin = req.get_header_value("Origin");
    const auto& allowed = ctx.config.allowed_origins;
    bool origin_ok = !origin.empty() && std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
    if (origin_ok) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Access-Control-Expose-Headers", "Content-Disposition");
    }
    // Sent for refused and missing origins too, so that a cache does not hand one origin's answer
    // to another.
    res.set_header("Vary", "Origin");

    // Preflights are answered before the latency and fault steps, so simulated trouble hits only
    // the real request that follows.
    if (req.method == "OPTIONS") {
      if (!origin.empty() && !origin_ok) {
        send_error(res, 403, "不允许该来源的跨域请求。");
        return httplib::Server::HandlerResponse::Handled;
      }
      res.status = 204;
      res.set_header("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
      res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type, X-File-Name, X-Asset-Kind");
      res.set_header("Access-Control-Max-Age", "600");
      return httplib::Server::HandlerResponse::Handled;
    }

    // Paths under /dev/ skip both the delay and the faults.
    if (!starts_with(req.path, "/dev/")) {
      if (ctx.config.latency_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ctx.config.latency_ms));
      switch (draw_fault(ctx.config)) {
        case Fault::Drop:
          if (drop_connection(req)) {
            t_dropped = true;
            res.status = 503;
            return httplib::Server::HandlerResponse::Handled;
          }
          // When the connection could not be dropped, the request still fails, with an injected
          // error status instead.
          [[fallthrough]];
        case Fault::ServerError: {
          int status = injected_error_status();
          send_error(res, status, default_detail(status));
          return httplib::Server::HandlerResponse::Handled;
        }
        case Fault::None:
          break;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Every error answer carries a JSON detail, also those httplib makes itself (404, 413, 400...).
  server.set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
    // A body means a handler has already explained the error. Only empty answers are filled, for
    // example the 404 for a path no route matches.
    if (!res.body.empty()) return;
    if (res.status == 413 && req.path == "/api/v1/assets")
      send_error(res, 413, upload_too_large_detail(config_.max_upload_bytes));
    else
      send_error(res, res.status, default_detail(res.status));
  });

  server.set_exception_handler([&ctx](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    ctx.console.line("[error] " + req.method + " " + printable(req.path) + ": " + printable(what, 300));
    send_error(res, 500, "服务器内部错误，请稍后重试。");
  });

  // One line per request: time, method, path (never the query, which may hold a secret), status, duration.
  server.set_logger([&ctx](const httplib::Request& req, const httplib::Response& res) {
    std::string took = "-";
    if (t_timed) {
      auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t_started);
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.1fms", static_cast<double>(us.count()) / 1000.0);
      took = buf;
    }
    std::string status = t_dropped ? std::string("dropped") : std::to_string(res.status);
    // Reset before the quiet check, since the next request on this thread must start clean even
    // when nothing is printed.
    t_timed = false;
    t_dropped = false;
    if (ctx.config.quiet) return;
    ctx.console.line(iso8601_utc(now_ms()) + " " + printable(req.method, 10) + " " + printable(req.path) + " " +
                     status + " " + took);
  });
}

void Simulator::register_routes() {
  httplib::Server& server = *server_;
  Context& ctx = *ctx_;
  register_account_routes(server, ctx);
  register_task_routes(server, ctx);
  register_asset_routes(server, ctx);
  register_billing_routes(server, ctx);
  register_payment_page_routes(server, ctx);
  register_update_routes(server, ctx);
  if (config_.dev_endpoints) register_dev_routes(server, ctx);
  // Passes through the hooks like other routes, so an injected fault can hit this answer too.
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, json{{"service", "brushwell-gateway-sim"}, {"status", "ok"}});
  });
}

}  // namespace bw::gateway_sim
