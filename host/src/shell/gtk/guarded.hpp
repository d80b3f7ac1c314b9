#pragma once
// GLib, GTK and WebKit call back from C, which cannot carry a C++ exception. Every callback
// body runs under guarded(): whatever it throws is reported once on stderr, the same way for
// every callback, and the callback ends with its fallback instead.
#include <cstdio>
#include <exception>
#include <new>
#include <type_traits>
#include <utility>

namespace bw::gtk {

// What the fallback learns of the failure: running out of memory is the one case callers
// answer differently.
struct CallbackFailure {
  bool out_of_memory = false;
};

namespace guarded_detail {

// Called only inside a catch handler.
inline CallbackFailure report_current(const char* where) noexcept {
  CallbackFailure failure;
  try {
    throw;
  } catch (const std::bad_alloc&) {
    failure.out_of_memory = true;
    std::fprintf(stderr, "brushwell: %s failed: out of memory\n", where);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "brushwell: %s failed: %s\n", where, error.what());
  } catch (...) {
    std::fprintf(stderr, "brushwell: %s failed\n", where);
  }
  return failure;
}

template <typename R, typename Fallback>
R fall_back(Fallback& fallback, const CallbackFailure& failure) {
  if constexpr (std::is_invocable_v<Fallback&, const CallbackFailure&>)
    return fallback(failure);
  else if constexpr (std::is_invocable_v<Fallback&>)
    return fallback();
  else
    return fallback;
}

}  // namespace guarded_detail

// Runs `body`; when it throws, reports the failure under `where` and answers `fallback`: a
// value, or a callable taking nothing or the CallbackFailure. A fallback that throws in turn
// ends the callback with a value-initialised result.
template <typename Body, typename Fallback>
auto guarded(const char* where, Body&& body, Fallback&& fallback) noexcept -> std::invoke_result_t<Body&> {
  using R = std::invoke_result_t<Body&>;
  try {
    return body();
  } catch (...) {
    CallbackFailure failure = guarded_detail::report_current(where);
    try {
      return guarded_detail::fall_back<R>(fallback, failure);
    } catch (...) {
    }
  }
  if constexpr (!std::is_void_v<R>) return R{};
}

template <typename Body>
void guarded(const char* where, Body&& body) noexcept {
  guarded(where, std::forward<Body>(body), [] {});
}

}  // namespace bw::gtk
