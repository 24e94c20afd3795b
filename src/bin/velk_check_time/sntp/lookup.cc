// SPDX-License-Identifier: Apache-2.0
#include "sntp/lookup.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <asio/detail/socket_ops.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace velk {
namespace {

// What the lookup's thread and the waiting coroutine share. The thread
// writes `found` and posts to the executor while the waiter has not given
// up, under `mutex`; everything else runs on the runtime's thread.
struct Pending {
  explicit Pending(asio::any_io_executor e) : executor(std::move(e)) {}

  std::mutex mutex;
  bool abandoned = false;  ///< under `mutex`: the waiter has gone on
  asio::any_io_executor executor;
  LookupOutcome found;
  bool done = false;                     ///< the post has run
  asio::steady_timer* timer = nullptr;   ///< while the waiter waits on it
};

LookupOutcome resolve(const std::string& host, uint16_t port,
                      LookupFor protocol) {
  namespace ops = asio::detail::socket_ops;
  // The hints of Asio's resolver for a numeric service; no AI_ADDRCONFIG,
  // which would hide 127.0.0.1 on a host with only loopback.
  asio::detail::addrinfo_type hints{};
  hints.ai_flags = AI_NUMERICSERV;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = protocol == LookupFor::Udp ? SOCK_DGRAM : SOCK_STREAM;
  hints.ai_protocol = protocol == LookupFor::Udp ? IPPROTO_UDP : IPPROTO_TCP;
  asio::detail::addrinfo_type* list = nullptr;
  LookupOutcome outcome;
  ops::getaddrinfo(host.c_str(), std::to_string(port).c_str(), hints, &list,
                   outcome.error);
  for (const asio::detail::addrinfo_type* ai = list;
       !outcome.error && ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      asio::ip::address_v4::bytes_type bytes;
      std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
      outcome.addresses.emplace_back(asio::ip::address_v4(bytes));
    } else if (ai->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
      outcome.addresses.emplace_back(
          asio::ip::address_v6(bytes, in6->sin6_scope_id));
    }
  }
  if (list != nullptr) ops::freeaddrinfo(list);
  return outcome;
}

}  // namespace

asio::awaitable<LookupOutcome> look_up(
    std::string host, uint16_t port, LookupFor protocol,
    std::chrono::steady_clock::time_point deadline) {
  const auto executor = co_await asio::this_coro::executor;
  auto pending = std::make_shared<Pending>(executor);
  asio::steady_timer timer(executor, deadline);
  pending->timer = &timer;
  auto run = [pending, host = std::move(host), port, protocol] {
    LookupOutcome found;
    try {
      found = resolve(host, port, protocol);
    } catch (const std::bad_alloc&) {
      found = LookupOutcome{{}, asio::error::no_memory, false};
    }
    const std::lock_guard lock(pending->mutex);
    if (pending->abandoned) return;
    pending->found = std::move(found);
    asio::post(pending->executor, [pending] {
      pending->done = true;
      if (pending->timer != nullptr) pending->timer->cancel();
    });
  };
  try {
    std::thread thread(std::move(run));
    // Where this thread runs, which waits from now on: a CPU that has other
    // work queued may take milliseconds to start a thread of its own.
    cpu_set_t here;
    CPU_ZERO(&here);
    const int cpu = sched_getcpu();
    if (cpu >= 0) {
      CPU_SET(cpu, &here);
      pthread_setaffinity_np(thread.native_handle(), sizeof here, &here);
    }
    thread.detach();
  } catch (const std::system_error& e) {
    // No thread to be had: the lookup's failure, as the resolver's would be.
    co_return LookupOutcome{{}, e.code(), false};
  }
  asio::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  pending->timer = nullptr;
  if (pending->done) co_return std::move(pending->found);
  const std::lock_guard lock(pending->mutex);
  pending->abandoned = true;
  co_return LookupOutcome{{}, {}, true};
}

}  // namespace velk
