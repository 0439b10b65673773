#include "web/mcp/mcp_sessions.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <iterator>
#include <utility>
#include <vector>

#include "crypto/crypto.hpp"

namespace vantorel::web {

namespace asio = boost::asio;

namespace {

// The table is swept at most this often (and at least once per idle limit).
constexpr std::chrono::seconds kLongestSweepInterval{60};

std::int64_t ticks(McpSessions::Clock::time_point t) {
  return t.time_since_epoch().count();
}

}  // namespace

struct McpSessions::Entry {
  Entry(std::string i, Owner o, std::shared_ptr<server::Session> s, Clock::time_point now)
      : id(std::move(i)), owner(o), session(std::move(s)), last_used(ticks(now)) {}

  const std::string id;
  const Owner owner;
  const std::shared_ptr<server::Session> session;
  // Incremented only under the table's mutex, so a sweep that holds it sees no new use appear;
  // the end of a use stamps `last_used` before it lets go of its count.
  std::atomic<std::size_t> uses{0};
  std::atomic<std::int64_t> last_used;

  std::mutex mutex;  // guards what follows
  bool ended = false;
  std::vector<std::weak_ptr<runtime::AsyncEvent>> end_watchers;
};

McpSessions::Use::Use(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {
  entry_->uses.fetch_add(1, std::memory_order_relaxed);
  // The token holds no object; its deleter ends the use when the last copy goes.
  token_ = std::shared_ptr<void>(nullptr, [entry = entry_](void*) {
    entry->last_used.store(ticks(Clock::now()), std::memory_order_relaxed);
    entry->uses.fetch_sub(1, std::memory_order_release);
  });
}

const std::string& McpSessions::Use::id() const {
  return entry_->id;
}

const std::shared_ptr<server::Session>& McpSessions::Use::session() const {
  return entry_->session;
}

bool McpSessions::Use::watch_end(const std::shared_ptr<runtime::AsyncEvent>& ended) const {
  const std::lock_guard lock(entry_->mutex);
  if (entry_->ended) return false;
  auto& watchers = entry_->end_watchers;
  // Streams that have closed leave expired entries; they go here, so the list stays as long as
  // the streams that are open.
  std::erase_if(watchers, [](const std::weak_ptr<runtime::AsyncEvent>& w) { return w.expired(); });
  watchers.push_back(ended);
  return true;
}

McpSessions::McpSessions(Clock::duration idle_limit, std::size_t per_user)
    : idle_limit_(idle_limit),
      per_user_(std::max<std::size_t>(per_user, 1)),
      sweep_interval_(std::min<Clock::duration>(idle_limit, kLongestSweepInterval)),
      last_sweep_(Clock::now()) {}

McpSessions::~McpSessions() = default;

bool McpSessions::idle_too_long(const Entry& entry, Clock::time_point now) const {
  if (entry.uses.load(std::memory_order_acquire) != 0) return false;
  const Clock::time_point last{Clock::duration(entry.last_used.load(std::memory_order_relaxed))};
  return now - last >= idle_limit_;
}

McpSessions::Use McpSessions::add(Owner owner, std::shared_ptr<server::Session> session) {
  const Clock::time_point now = Clock::now();
  std::string id = crypto::random_token();
  std::shared_ptr<Entry> dropped;
  std::optional<Use> use;
  {
    const std::lock_guard lock(mutex_);
    if (now - last_sweep_ >= sweep_interval_) sweep_locked(now);
    if (const auto mine = by_owner_.find(owner); mine != by_owner_.end() && mine->second.size() >= per_user_)
      dropped = take_locked(entries_.find(least_recently_used(mine->second).id));
    while (entries_.contains(id)) id = crypto::random_token();
    auto entry = std::make_shared<Entry>(id, owner, std::move(session), now);
    by_owner_[owner].push_back(entry.get());
    use.emplace(Use(entry));
    entries_.emplace(std::move(id), std::move(entry));
  }
  if (dropped) finish(*dropped);
  return std::move(*use);
}

std::optional<McpSessions::Use> McpSessions::use(std::string_view id, Owner owner) {
  std::shared_ptr<Entry> dropped;
  {
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    // Another user's session is left as it was: not in use, and not dropped by this request.
    if (it == entries_.end() || it->second->owner != owner) return std::nullopt;
    if (!idle_too_long(*it->second, Clock::now())) return Use(it->second);
    dropped = take_locked(it);
  }
  finish(*dropped);
  return std::nullopt;
}

bool McpSessions::end(std::string_view id, Owner owner) {
  std::shared_ptr<Entry> ended;
  {
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second->owner != owner) return false;
    const bool idle = idle_too_long(*it->second, Clock::now());
    ended = take_locked(it);
    if (idle) ended.reset();  // dropped for idleness already, in all but the table
  }
  if (!ended) return false;
  finish(*ended);
  return true;
}

void McpSessions::sweep_locked(Clock::time_point now) {
  last_sweep_ = now;
  // An idle session has no standing stream (a stream is a use), so nothing waits on its end.
  for (auto it = entries_.begin(); it != entries_.end();) {
    const auto next = std::next(it);
    if (idle_too_long(*it->second, now)) take_locked(it);
    it = next;
  }
}

std::shared_ptr<McpSessions::Entry> McpSessions::take_locked(Table::iterator it) {
  std::shared_ptr<Entry> entry = std::move(it->second);
  entries_.erase(it);
  const auto mine = by_owner_.find(entry->owner);
  std::erase(mine->second, entry.get());
  if (mine->second.empty()) by_owner_.erase(mine);
  return entry;
}

const McpSessions::Entry& McpSessions::least_recently_used(const std::vector<Entry*>& sessions) {
  // A session in use (a request running, a standing stream open) counts as used now: it goes
  // only when every one of them is in use, and then the one whose last use ended first.
  const auto rank = [](const Entry* e) {
    return std::pair(e->uses.load(std::memory_order_acquire) != 0,
                     e->last_used.load(std::memory_order_relaxed));
  };
  return **std::ranges::min_element(sessions, {}, rank);
}

void McpSessions::finish(Entry& entry) {
  std::vector<std::weak_ptr<runtime::AsyncEvent>> watchers;
  {
    const std::lock_guard lock(entry.mutex);
    entry.ended = true;
    watchers.swap(entry.end_watchers);
  }
  for (const auto& weak : watchers)
    if (auto event = weak.lock()) asio::post(event->executor(), [event] { event->set(); });
}

}  // namespace vantorel::web
