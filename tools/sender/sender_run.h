// The whole run of lumivane-send: find the receiver, pair, serve signaling,
// cast until the duration ends or the user interrupts, then Stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tools/sender/sender_options.h"

// Our IPv4 address on the route to `host` (empty when there is none).
std::string local_address_towards(const std::string& host, uint16_t port);

// The CurrentURI we hand the receiver: our address, and the port when it is
// not the receiver's default 1985.
std::string cast_uri(const std::string& address, int32_t port);

// Runs the sender; messages go to standard output (progress, counts) and
// standard error (one line per failure). Returns the process exit code.
int32_t sender_run(const SenderOptions& options, const std::atomic<bool>* interrupted);
