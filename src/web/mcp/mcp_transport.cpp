#include "web/mcp/mcp_transport.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <mutex>
#include <stdexcept>

#include "server/session.hpp"
#include "web/auth_mw/bearer_guard.hpp"
#include "web/http/request_fault.hpp"
#include "web/http/stream_keepalive.hpp"

namespace vantorel::web {

namespace asio = boost::asio;
namespace jsonrpc = server::jsonrpc;
using server::McpError;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kEventStream = "text/event-stream";
constexpr std::string_view kSessionHeader = "mcp-session-id";
constexpr std::string_view kVersionHeader = "mcp-protocol-version";
constexpr std::string_view kRetryHint = "retry: 3000\n\n";
constexpr std::string_view kKeepAlive = ": keep-alive\n\n";
// The code of the transport's own errors, from JSON-RPC's range for server errors.
constexpr std::int32_t kTransportError = -32000;

// ---- answers ----

Response rpc_error_response(http::status status, const McpError& error,
                            const std::optional<jsonrpc::Id>& id = std::nullopt) {
  return with_content_type(status, "application/json", jsonrpc::encode_error(id, error));
}

Response transport_error(http::status status, std::string message) {
  return rpc_error_response(status, McpError{kTransportError, std::move(message)});
}

Response session_required() {
  return transport_error(http::status::bad_request, "Bad Request: Mcp-Session-Id header is required");
}

Response session_not_found() {
  return transport_error(http::status::not_found, "Session not found");
}

// The refusal of an MCP-Protocol-Version that names no known version; none when the header is
// absent or known.
std::optional<Response> refuse_unknown_version(const Request& request) {
  const auto version = request.optional_header(kVersionHeader);
  if (!version || known_protocol_version(*version)) return std::nullopt;
  std::string known;
  for (const std::string_view v : kKnownProtocolVersions)
    known += (known.empty() ? "" : ", ") + std::string(v);
  return transport_error(http::status::bad_request,
                         "Bad Request: Unsupported protocol version: " + std::string(*version) +
                             " (supported versions: " + known + ")");
}

void stream_headers(HttpResponse& message, std::optional<std::string_view> session_id) {
  message.set(http::field::cache_control, "no-cache");
  if (session_id) message.set(kSessionHeader, *session_id);
}

// The event of one answer: the message is compact JSON, so it is one `data:` line.
std::string data_event(std::string_view message, std::string_view before = {}) {
  std::string event;
  event.reserve(before.size() + message.size() + 8);
  event.append(before).append("data: ").append(message).append("\n\n");
  return event;
}

// The whole stream of an answer that is ready: the retry hint and the answer's event.
Response answered_stream(std::string_view message, std::optional<std::string_view> session_id) {
  Response r = with_content_type(http::status::ok, kEventStream, data_event(message, kRetryHint));
  stream_headers(r.message, session_id);
  return r;
}

// ---- one request's answer, from its task to its HTTP request ----

struct Delivered {
  enum class Kind {
    kAnswer,    // `message` is the encoded answer
    kFault,     // the task failed; the fault is logged
    kNoAnswer,  // the request was cancelled
  };
  Kind kind = Kind::kNoAnswer;
  std::string message;
};

// Where a request's task leaves what it ends with, for the HTTP request that carried it. The task
// may run on another thread; the waiter runs on the connection's executor, where the wake-up is
// posted. The value stays in the slot until taken, so a wake-up that a cancelled wait misses
// loses nothing.
class AnswerSlot : public std::enable_shared_from_this<AnswerSlot> {
 public:
  explicit AnswerSlot(const asio::any_io_executor& connection) : wake_(connection) {}

  // The first delivery counts; later ones are ignored.
  void deliver(Delivered value) {
    {
      const std::lock_guard lock(mutex_);
      if (delivered_) return;
      delivered_ = true;
      value_ = std::move(value);
    }
    asio::post(wake_.get_executor(), [self = shared_from_this()] { self->wake_.cancel(); });
  }

  // The delivery; none when `deadline` passed first or the wait was cancelled.
  asio::awaitable<std::optional<Delivered>> wait_until(Clock::time_point deadline) {
    while (true) {
      if (auto value = take()) co_return value;
      if (Clock::now() >= deadline) co_return std::nullopt;
      wake_.expires_at(deadline);
      auto [ec] = co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
      if (auto value = take()) co_return value;
      if (ec) co_return std::nullopt;  // cancelled from outside: the delivery posts only after storing
    }
  }

 private:
  std::optional<Delivered> take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
  }

  asio::steady_timer wake_;
  std::mutex mutex_;
  bool delivered_ = false;
  std::optional<Delivered> value_;
};

// The task's side of an AnswerSlot, shared by its answer and fault callbacks: when those are
// dropped without either having run (the request was cancelled), the slot learns that no answer
// comes. Keeps the session in use while the task runs.
class AnswerPromise {
 public:
  AnswerPromise(std::shared_ptr<AnswerSlot> slot, McpSessions::Use use)
      : slot_(std::move(slot)), use_(std::move(use)) {}
  ~AnswerPromise() { slot_->deliver({Delivered::Kind::kNoAnswer, {}}); }
  AnswerPromise(const AnswerPromise&) = delete;
  AnswerPromise& operator=(const AnswerPromise&) = delete;

  void answer(std::string message) { slot_->deliver({Delivered::Kind::kAnswer, std::move(message)}); }
  void fault() { slot_->deliver({Delivered::Kind::kFault, {}}); }

 private:
  std::shared_ptr<AnswerSlot> slot_;
  McpSessions::Use use_;
};

Response finished_answer(Delivered delivered, std::string_view session_id) {
  switch (delivered.kind) {
    case Delivered::Kind::kAnswer:
      return answered_stream(delivered.message, session_id);
    case Delivered::Kind::kFault:
      return internal_error_response();
    case Delivered::Kind::kNoAnswer:
      break;
  }
  Response r = with_content_type(http::status::ok, kEventStream, std::string(kRetryHint));
  stream_headers(r.message, session_id);
  return r;
}

// The stream of an answer that takes a while: the hint, keep-alive comments while the call runs,
// then its event.
asio::awaitable<void> stream_answer(std::shared_ptr<AnswerSlot> slot, Clock::duration keep_alive,
                                    BodyWriter& out) {
  if (!co_await out.write(kRetryHint)) co_return;
  auto delivered =
      co_await keep_alive_while(out, slot->wait_until(Clock::time_point::max()), keep_alive, kKeepAlive);
  // The client has gone: the call runs on without it, and its answer goes nowhere.
  if (!delivered || !*delivered) co_return;
  switch ((*delivered)->kind) {
    case Delivered::Kind::kAnswer: {
      const std::string event = data_event((*delivered)->message);
      co_await out.write(event);
      co_return;
    }
    case Delivered::Kind::kFault:
      // Logged already; with the head sent, all that is left is to end the connection, which is
      // what an abandoned stream does.
      throw boost::system::system_error(asio::error::operation_aborted);
    case Delivered::Kind::kNoAnswer:
      co_return;
  }
}

// A standing stream: the hint, then keep-alive comments only, until the client leaves, the
// session ends or the server shuts down. Holds the session in use while it is open.
asio::awaitable<void> standing_stream([[maybe_unused]] McpSessions::Use use,
                                      std::shared_ptr<runtime::AsyncEvent> ended, Clock::duration keep_alive,
                                      BodyWriter& out) {
  using namespace asio::experimental::awaitable_operators;
  if (!co_await out.write(kRetryHint)) co_return;
  co_await (detail::write_every(out, keep_alive, kKeepAlive) || out.until_client_gone() ||
            out.until_draining() || ended->wait());
}

// The user whose token the guard admitted: the owner of the sessions the request opens, and the
// only user it may reach a session of. The guard stands in front of every /mcp request, so a
// request without a Principal is a fault of the program, which ends this request only.
McpSessions::Owner caller_of(const Request& request) {
  const auto* principal = request.extensions().get<Principal>();
  if (principal == nullptr) throw std::logic_error("an /mcp request without an authenticated principal");
  return principal->user_id;
}

// What a request's MCP requests keep of it: the head and the guard's Principal among its
// extensions. Taken out of the request: nothing reads them there any more.
HttpRequestParts take_parts(Request& request) {
  return HttpRequestParts{std::move(request.message().base()), std::move(request.extensions())};
}

}  // namespace

McpServerFactory mcp_session_factory(std::shared_ptr<const AppState> state,
                                     server::ToolRouterFactory make_router) {
  // The routes never change, so every session's server shares one table.
  auto router = std::make_shared<const server::ToolRouter>(make_router());
  return [state = std::move(state), router = std::move(router)] {
    return std::make_shared<const server::McpServer>(server::MultiUser{state}, router);
  };
}

McpTransport::McpTransport(std::string_view public_base_url, McpServerFactory make_server,
                           McpServiceSettings settings)
    : hosts_(allowed_hosts(public_base_url)),
      origin_(allowed_origin(public_base_url)),
      make_server_(std::move(make_server)),
      settings_(settings),
      sessions_(settings.session_idle_limit, settings.sessions_per_user) {}

asio::awaitable<Response> McpTransport::serve(std::shared_ptr<McpTransport> self, Request& request) {
  const auto host = request.optional_header(http::field::host);
  if (!host || !host_allowed(self->hosts_, *host))
    co_return text_response(http::status::forbidden, "Forbidden: Host header is not allowed");
  if (const auto origin = request.optional_header(http::field::origin);
      origin && !origin_allowed(self->origin_, *origin))
    co_return text_response(http::status::forbidden, "Forbidden: Origin header is not allowed");
  switch (request.method()) {
    case http::verb::post:
      co_return co_await self->post(request);
    case http::verb::get:
      co_return co_await self->get(request);
    case http::verb::delete_:
      co_return self->end_session(request);
    default:
      break;
  }
  Response refused = text_response(http::status::method_not_allowed, "Method Not Allowed");
  refused.message.set(http::field::allow, "GET, POST, DELETE");
  co_return refused;
}

asio::awaitable<Response> McpTransport::post(Request& request) {
  const std::string_view accept = request.header(http::field::accept);
  if (!accepts(accept, "application/json") || !accepts(accept, kEventStream))
    co_return transport_error(
        http::status::not_acceptable,
        "Not Acceptable: Client must accept both application/json and text/event-stream");
  if (!is_application_json(request.header(http::field::content_type)))
    co_return transport_error(http::status::unsupported_media_type,
                              "Unsupported Media Type: Content-Type must be application/json");
  if (auto refused = refuse_unknown_version(request)) co_return std::move(*refused);

  jsonrpc::Message message = jsonrpc::decode(request.body());
  std::string().swap(request.message().body());  // it may carry an upload: not kept beside its parse
  if (auto* malformed = std::get_if<jsonrpc::Malformed>(&message))
    co_return rpc_error_response(http::status::bad_request, malformed->error, malformed->id);

  auto* rpc = std::get_if<jsonrpc::Request>(&message);
  const McpSessions::Owner caller = caller_of(request);
  const auto session_id = request.optional_header(kSessionHeader);
  if (!session_id) {
    if (rpc && rpc->method == "initialize") co_return co_await initialize(caller, std::move(*rpc), request);
    co_return session_required();
  }
  auto use = sessions_.use(*session_id, caller);
  if (!use) co_return session_not_found();
  if (rpc) co_return co_await call(std::move(*use), std::move(*rpc), request);
  if (auto* notification = std::get_if<jsonrpc::Notification>(&message))
    use->session()->notify(*notification);
  co_return empty_response(http::status::accepted);  // a notification, or a response (nothing asks for one)
}

asio::awaitable<Response> McpTransport::initialize(McpSessions::Owner caller, jsonrpc::Request rpc,
                                                   Request& request) {
  auto session = std::make_shared<server::Session>(make_server_(), runtime::FaultScope::kRequest,
                                                   server::VersionAnswer::kServers);
  server::RequestContext ctx = session->context_for(rpc);
  ctx.extensions.insert(take_parts(request));
  // Answered here and now: "initialize" waits on nothing, and only a session that it set up is kept.
  server::Session::Answer answer = co_await session->answer(std::move(rpc), std::move(ctx));
  if (!answer.ok) co_return answered_stream(answer.message, std::nullopt);
  const McpSessions::Use use = sessions_.add(caller, std::move(session));
  co_return answered_stream(answer.message, use.id());
}

asio::awaitable<Response> McpTransport::call(McpSessions::Use use, jsonrpc::Request rpc, Request& request) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const std::shared_ptr<server::Session> session = use.session();
  const std::string session_id = use.id();
  server::RequestContext ctx = session->context_for(rpc);
  ctx.extensions.insert(take_parts(request));
  auto slot = std::make_shared<AnswerSlot>(executor);
  {
    auto promise = std::make_shared<AnswerPromise>(slot, std::move(use));
    // On this connection's worker, where its answer is written.
    session->spawn(
        executor, std::move(rpc), std::move(ctx),
        [promise](std::string message) { promise->answer(std::move(message)); },
        [promise] { promise->fault(); });
  }
  // A quick answer goes out whole, in one piece; a slow one as a stream, kept alive meanwhile.
  std::optional<Delivered> ready = co_await slot->wait_until(Clock::now() + settings_.answer_wait);
  if (ready) co_return finished_answer(std::move(*ready), session_id);
  Response streamed = streamed_response(http::status::ok, kEventStream,
                                        [slot, keep_alive = settings_.keep_alive_interval](BodyWriter& out) {
                                          return stream_answer(slot, keep_alive, out);
                                        });
  stream_headers(streamed.message, session_id);
  co_return streamed;
}

asio::awaitable<Response> McpTransport::get(Request& request) {
  if (!accepts(request.header(http::field::accept), kEventStream))
    co_return transport_error(http::status::not_acceptable,
                              "Not Acceptable: Client must accept text/event-stream");
  if (auto refused = refuse_unknown_version(request)) co_return std::move(*refused);
  const auto session_id = request.optional_header(kSessionHeader);
  if (!session_id) co_return session_required();
  auto use = sessions_.use(*session_id, caller_of(request));
  if (!use) co_return session_not_found();
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto ended = std::make_shared<runtime::AsyncEvent>(executor);
  if (!use->watch_end(ended)) co_return session_not_found();
  Response stream =
      streamed_response(http::status::ok, kEventStream,
                        [use = *use, ended, keep_alive = settings_.keep_alive_interval](BodyWriter& out) {
                          return standing_stream(use, ended, keep_alive, out);
                        });
  stream_headers(stream.message, use->id());
  co_return stream;
}

Response McpTransport::end_session(const Request& request) {
  if (auto refused = refuse_unknown_version(request)) return std::move(*refused);
  const auto session_id = request.optional_header(kSessionHeader);
  if (!session_id) return session_required();
  if (!sessions_.end(*session_id, caller_of(request))) return session_not_found();
  return empty_response(http::status::ok);
}

}  // namespace vantorel::web
