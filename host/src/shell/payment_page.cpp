/*
 * Decides which addresses a payment window may load and builds the title that names the page's
 * host. Both entry points parse the address with GUri and apply the same rule, so a title never
 * names a host the window would be refused. Nothing is kept between calls. Text that does not
 * parse is refused, and leaves the title at its fixed part.
 */
#include "shell/payment_page.hpp"

#include <gio/gio.h>

#include <memory>
#include <optional>

namespace bw::shell {

namespace {

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

struct WebAddress {
  bool https = false;
  std::string host;  // lower case, ASCII
  int port = -1;     // -1: none given
};

// No name is looked up: only `localhost` itself or a literal address can pass, so
// `127.0.0.1.example.com` does not parse as an address and is refused.
bool is_loopback(const std::string& host) {
  if (host == "localhost") return true;
  GInetAddress* address = g_inet_address_new_from_string(host.c_str());
  if (!address) return false;
  bool loopback = g_inet_address_get_is_loopback(address);
  g_object_unref(address);
  return loopback;
}

// An https or http address with a host; GUri turns an international host into its ASCII form.
std::optional<WebAddress> web_address(std::string_view text) {
  std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(std::string(text).c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return std::nullopt;
  std::string scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  if ((scheme != "https" && scheme != "http") || !host || !*host) return std::nullopt;
  char* lower = g_ascii_strdown(host, -1);
  WebAddress address{scheme == "https", lower, g_uri_get_port(uri.get())};
  g_free(lower);
  return address;
}

bool allowed(const WebAddress& address) { return address.https || is_loopback(address.host); }

}  // namespace

bool payment_window_may_load(std::string_view uri) {
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  auto address = web_address(uri);
  return address && allowed(*address);
}

std::string payment_window_title(std::string_view fixed, std::string_view uri) {
  std::string title(fixed);
  auto address = web_address(uri);
  if (!address || !allowed(*address)) return title;
  // GUri gives an IPv6 host without its brackets; they are put back so that a port stays readable,
  // as in `[::1]:8080`.
  bool ipv6 = address->host.find(':') != std::string::npos;
  title += " — ";
  title += ipv6 ? "[" + address->host + "]" : address->host;
  if (address->port != -1 && address->port != (address->https ? 443 : 80)) title += ":" + std::to_string(address->port);
  return title;
}

}  // namespace bw::shell
