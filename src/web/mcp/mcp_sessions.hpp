// The MCP sessions of the streamable-HTTP transport, held in process memory only: a restart ends
// every session (clients then initialize again; their access tokens stay valid).
//
// A session is found by its id, a random token of 32 bytes from the secure random source in
// base64url (43 visible ASCII characters), and belongs to the user who opened it: to any other
// user its id is unknown, and their requests leave it as it was. It is in use while a request of
// it runs (its task, also after the client that sent it went away) or a standing stream of it is
// open; a session that has not been in use for `idle_limit` is dropped, and its id is then
// unknown, as after DELETE. Dropping needs no timer: an idle session is dropped when it is next
// looked up, and the whole table is swept for idle sessions when a session is added and the last
// sweep lies a while back, so clients that never end their sessions cannot grow the table without
// bound. One user holds at most `per_user` live sessions: one more ends that user's least recently
// used session, so a client that opens sessions in a loop costs a bounded amount of memory.
//
// Safe to use from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/async_event.hpp"
#include "server/session.hpp"

namespace vantorel::web {

class McpSessions {
  struct Entry;

 public:
  using Clock = std::chrono::steady_clock;

  // A session in use: while any copy lives, the session is not dropped for idleness.
  class Use {
   public:
    const std::string& id() const;
    const std::shared_ptr<server::Session>& session() const;
    // Sets `ended` (on its own executor) when the session ends; false, and nothing registered,
    // when it has ended already.
    bool watch_end(const std::shared_ptr<runtime::AsyncEvent>& ended) const;

   private:
    friend class McpSessions;
    explicit Use(std::shared_ptr<Entry> entry);
    std::shared_ptr<Entry> entry_;
    std::shared_ptr<void> token_;  // counts the use until its last copy goes
  };

  // The local user a session belongs to (the `user_id` of the Principal that opened it).
  using Owner = std::int64_t;

  // `per_user` is at least 1: a new session is always kept.
  McpSessions(Clock::duration idle_limit, std::size_t per_user);
  ~McpSessions();
  McpSessions(const McpSessions&) = delete;
  McpSessions& operator=(const McpSessions&) = delete;

  // Registers `session` of `owner` under a new id; it is in use from here. When `owner` holds
  // `per_user` live sessions already, the one of them unused for longest ends first, as by end().
  Use add(Owner owner, std::shared_ptr<server::Session> session);
  // The live session under `id` that `owner` opened, now in use; none when there is none (never
  // was, ended, dropped) or it is another user's.
  std::optional<Use> use(std::string_view id, Owner owner);
  // Ends the session that `owner` opened: its id is unknown from now on and its standing streams
  // end. Requests that run keep the session itself until they are done. False when `owner` has no
  // live session under `id`.
  bool end(std::string_view id, Owner owner);

 private:
  // Looks ids up as they stand in a header, without a copy.
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  };
  using Table = std::unordered_map<std::string, std::shared_ptr<Entry>, IdHash, std::equal_to<>>;

  bool idle_too_long(const Entry& entry, Clock::time_point now) const;
  void sweep_locked(Clock::time_point now);
  // Removes the entry from the table and from its owner's list, and hands it over.
  std::shared_ptr<Entry> take_locked(Table::iterator it);
  static const Entry& least_recently_used(const std::vector<Entry*>& sessions);
  static void finish(Entry& entry);

  const Clock::duration idle_limit_;
  const std::size_t per_user_;
  const Clock::duration sweep_interval_;

  std::mutex mutex_;  // guards what follows, and every increment of an entry's uses
  Table entries_;
  // Each user's live sessions (a user with none has no list); owned by `entries_`.
  std::unordered_map<Owner, std::vector<Entry*>> by_owner_;
  Clock::time_point last_sweep_;
};

}  // namespace vantorel::web
