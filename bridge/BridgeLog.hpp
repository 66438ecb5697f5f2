// The bridge's messages: one line each on the host's standard error, after
// "Ondrel Bridge: ", so a host's own output tells whose line it is. Any
// thread; a line goes out in one write.

#ifndef ONDREL_BRIDGE_BRIDGE_LOG_HPP
#define ONDREL_BRIDGE_BRIDGE_LOG_HPP

void bridgeLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
