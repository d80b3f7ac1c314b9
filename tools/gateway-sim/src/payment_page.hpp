#pragma once
#include <httplib.h>

#include "context.hpp"

namespace bw::gateway_sim {

// The simulator's own payment page behind an order's pay_url: GET /pay/{id}?token=...,
// with "确认支付" and "取消" posting to /pay/{id}/confirm and /pay/{id}/cancel.
void register_payment_page_routes(httplib::Server& server, Context& ctx);

}  // namespace bw::gateway_sim
