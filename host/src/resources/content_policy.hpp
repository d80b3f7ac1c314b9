#pragma once
// The Content Security Policy the app's own documents are served with. The page holds the
// bridge, so whatever runs in it can ask the host for anything the commands offer: only the
// app's own scripts run (no eval, nothing inline, nothing fetched from elsewhere), and the
// page talks only to itself and the gateway.
#include <string>

namespace bw::resources {

// Scripts and styles from the app only; images and media from the app, blob: (results held
// in memory) and data: (small assets the build inlines); fonts from the app and data:;
// connections to the app (byte runs) and the gateway's origin; no frames, workers,
// objects, <base> or form targets. `gateway_url` is the base in effect (an automation
// run's override included); one that is not an http(s) URL adds no connection.
std::string content_security_policy(const std::string& gateway_url);

}  // namespace bw::resources
