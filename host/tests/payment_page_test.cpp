#include <gtest/gtest.h>

#include "shell/payment_page.hpp"

namespace bw {
namespace {

TEST(PaymentPage, LoadsHttpsAndLoopbackHttpOnly) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"https://pay.example.com/order/7?token=a", true},
      {"https://203.0.113.9:8443/", true},
      {"http://127.0.0.1:8787/pay/7?token=a", true},
      {"http://127.8.9.10/", true},
      {"http://localhost:3000/", true},
      {"http://[::1]:8787/", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      // Plain http elsewhere, the application's own pages, and local or inline documents.
      {"http://192.0.2.1/", false},
      {"http://pay.example.com/", false},
      {"http://localhost.example.com/", false},
      {"http://[::2]/", false},
      {"http://127.0.0.1@192.0.2.1/", false},
      {"brushwell://app/", false},
      {"brushwell://app/index.html#/account", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<p>hi</p>", false},
      {"blob:https://pay.example.com/0d4f", false},
      {"javascript:alert(1)", false},
      {"about:config", false},
      {"https:///no-host", false},
      {"", false},
      {"not a uri", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::payment_window_may_load(c.uri), c.allowed) << c.uri;
}

TEST(PaymentPage, TitleNamesTheHostBesideTheFixedText) {
  struct Case {
    const char* uri;
    const char* title;
  };
  const Case cases[] = {
      {"https://pay.example.com/order/7", "支付订单 — pay.example.com"},
      {"https://Pay.Example.COM:443/", "支付订单 — pay.example.com"},
      {"https://pay.example.com:8443/", "支付订单 — pay.example.com:8443"},
      {"http://127.0.0.1:8787/pay/7?token=a", "支付订单 — 127.0.0.1:8787"},
      {"http://[::1]:8787/", "支付订单 — [::1]:8787"},
      // The host, not what precedes an "@", and an international name in the form that cannot pass for another.
      {"https://pay.example.com@203.0.113.9/", "支付订单 — 203.0.113.9"},
      {"https://bücher.example/", "支付订单 — xn--bcher-kva.example"},
      // Nothing a payment window shows: the fixed text alone.
      {"about:blank", "支付订单"},
      {"brushwell://app/", "支付订单"},
      {"http://192.0.2.1/", "支付订单"},
      {"", "支付订单"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::payment_window_title("支付订单", c.uri), c.title) << c.uri;
}

}  // namespace
}  // namespace bw
