#pragma once

#include <atomic>
#include <string_view>

namespace cartola::testing {

// A socket listening on 127.0.0.1 at a port the system chooses, which is stored in `port`.
// Throws when it cannot be made.
int listen_on_loopback(int& port);

// The next connection to `listener`, checking `stopping` every 100 ms; -1 once it is set.
int accept_until(int listener, const std::atomic<bool>& stopping);

// Sends all of `bytes`, or as much as the peer takes before it goes away.
void send_all(int fd, std::string_view bytes);

}  // namespace cartola::testing
