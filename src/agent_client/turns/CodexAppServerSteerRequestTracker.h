#pragma once
// The ids of the steer and interrupt messages we sent on a connection that the agent may still
// reject, so that its error reply is recognised as theirs instead of ending the running turn.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

namespace kestrin {

class CodexAppServerSteerRequestTracker final {
 public:
  using ConnectionToken = std::uint64_t;

  enum class Kind {
    steer,      // a rejection is reported as a failed steer; the turn goes on
    interrupt,  // a rejection (the turn had already ended, say) is only traced
  };

  // Ids restart at 1 on every connection, so each id is kept with the connection it was sent on.
  void insert(ConnectionToken connection, std::int64_t id, Kind kind);
  // Removes the id and says what it was sent for; nothing when it is not tracked on that connection.
  std::optional<Kind> consume(ConnectionToken connection, std::int64_t id);
  void remove(ConnectionToken connection, std::int64_t id);
  // Forgets every id of the connections other than the current one: once a connection is
  // dropped, nothing can answer its ids any more.
  void keepOnly(ConnectionToken currentConnection);

  bool contains(ConnectionToken connection, std::int64_t id) const;
  std::size_t size() const { return ids_.size(); }

 private:
  std::map<std::pair<ConnectionToken, std::int64_t>, Kind> ids_;
};

}  // namespace kestrin
