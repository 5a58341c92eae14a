// The ICMP step of the host probe, over the telemetry area's echo client.
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ipam/cidr.h"
#include "ipam/scan_probe.h"
#include "telemetry/icmp.h"

namespace ipam {

namespace asio = boost::asio;

asio::awaitable<bool> icmp_echo_probe(std::string ip, const telemetry::icmp::EchoClient* echo,
                                      HostProbeLimits limits) {
  auto addr = parse_ip(ip);
  if (!addr || addr->v6 || !echo) co_return false;
  telemetry::icmp::EchoRequest request;
  request.address = ip;
  request.identifier = telemetry::icmp::random_identifier();
  request.sequence = 0;
  request.timeout = limits.icmp_timeout;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
      [echo, &request](auto handler) {
        auto ex = asio::get_associated_executor(handler);
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        // The answer comes on the client's strand; the probe resumes on its own executor.
        echo->async_echo(std::move(request),
                         [h, ex](base::Result<telemetry::icmp::EchoReply> reply) {
                           bool alive = reply.ok() && reply.value().type == telemetry::icmp::kEchoReply;
                           asio::post(ex, [h, alive] { (*h)(alive); });
                         });
      },
      asio::use_awaitable);
}

asio::awaitable<bool> icmp_echo_probe(std::string ip, HostProbeLimits limits) {
  auto ex = co_await asio::this_coro::executor;
  auto& io = static_cast<asio::io_context&>(asio::query(ex, asio::execution::context));
  // Without the right to open ICMP sockets the step answers no.
  auto client = telemetry::icmp::EchoClient::open(io);
  if (!client.ok()) co_return false;
  co_return co_await icmp_echo_probe(std::move(ip), &client.value(), limits);
}

}  // namespace ipam
