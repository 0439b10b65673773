// The transport-neutral core of one MCP connection (stdio) or session (http): runs every request
// as a task of its own, so calls finish in any order; remembers the peer; settles the protocol
// version of "initialize"; and cancels a running request on "notifications/cancelled", after
// which nothing is sent for it.
//
// A transport decodes messages with jsonrpc::decode and feeds them here: requests to `spawn`
// (with a `send` that writes the answer its own way), notifications to `notify`. The stdio
// transport writes lines; the streamable-HTTP transport answers the HTTP request.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/fault_policy.hpp"
#include "server/jsonrpc.hpp"
#include "server/mcp_server.hpp"
#include "server/request_context.hpp"

namespace vantorel::server {

// The protocol version answered to a client that asked for `requested`: the client's own when
// it sorts (byte by byte) before the server's, else the server's.
std::string negotiate_protocol_version(std::string_view requested);

// Which protocol version "initialize" answers: the stdio transport answers an older version
// that the client asked for with that version (negotiate_protocol_version); the streamable-HTTP
// transport answers its own version whatever the client asked.
enum class VersionAnswer { kClientsWhenOlder, kServers };

class Session : public std::enable_shared_from_this<Session> {
 public:
  using Send = std::function<void(std::string message)>;
  // Called instead of Send when the request's task failed with a fault that its scope contains
  // (FaultScope::kRequest), after the fault was logged: the transport answers 500 if it still can
  // and closes the connection that carried the request.
  using Fail = std::function<void()>;

  // `faults`: what an exception escaping a request's task ends (runtime/fault_policy.hpp): the
  // process for the stdio transport, the request for the http transport.
  explicit Session(std::shared_ptr<const McpServer> server,
                   runtime::FaultScope faults = runtime::FaultScope::kProcess,
                   VersionAnswer versions = VersionAnswer::kClientsWhenOlder);

  const McpServer& server() const { return *server_; }
  const std::shared_ptr<Peer>& peer() const { return peer_; }

  struct Answer {
    std::string message;  // the encoded response
    bool ok = false;      // a result, not an error
  };

  // Answers one request in the calling coroutine.
  boost::asio::awaitable<Answer> answer(jsonrpc::Request request, RequestContext ctx);

  // Runs the request as a task of its own on a strand of `executor`; its encoded answer goes to
  // `send` unless the request is cancelled first. A fault of the task goes to the fault policy of
  // the session's scope, and then (kRequest) to `fail`.
  void spawn(const boost::asio::any_io_executor& executor, jsonrpc::Request request,
             RequestContext ctx, Send send, Fail fail = {});

  // Handles a client notification: "notifications/cancelled" cancels the named request; the
  // others ("notifications/initialized" among them) need nothing.
  void notify(const jsonrpc::Notification& notification);

  // A fresh context for a request of this session.
  RequestContext context_for(const jsonrpc::Request& request) const;

 private:
  struct InFlight;

  void cancel(const jsonrpc::Id& id);
  void finished(const std::string& key, const std::shared_ptr<InFlight>& entry);

  std::shared_ptr<const McpServer> server_;
  runtime::FaultScope faults_;
  VersionAnswer versions_;
  std::shared_ptr<Peer> peer_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<InFlight>> in_flight_;  // keyed by Id::key()
};

}  // namespace vantorel::server
