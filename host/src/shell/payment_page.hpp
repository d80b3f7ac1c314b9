#pragma once
// What a payment window may show, and how its title names the page: the page belongs to a
// payment provider, so the window is held to web addresses a user can check.
#include <string>
#include <string_view>

namespace bw::shell {

// https pages, plain http only on this computer's own addresses (localhost, 127.0.0.0/8,
// ::1: the local gateway simulator), and the empty documents pages put in their frames.
// Everything else (the application's own scheme, file:, data:, other hosts over http) is
// refused before any request is made.
bool payment_window_may_load(std::string_view uri);

// "{fixed} — {host}" (with the port when it is not the scheme's own), so the user sees where
// the page comes from; the fixed text alone when `uri` names no host a payment window may show.
// A host in Unicode is shown in its ASCII form, which cannot pass for another one.
std::string payment_window_title(std::string_view fixed, std::string_view uri);

}  // namespace bw::shell
