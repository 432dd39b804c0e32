#pragma once

#include <memory>

#include "core/link/link_connection.h"

namespace tessavane {

// A UDP socket connect()ed to the endpoint (only its datagrams arrive), marked
// DSCP EF where the system allows. ICMP errors the kernel reports on the
// socket (refused, unreachable) leave it usable: they make it "waiting" until
// a datagram arrives again. Anything else makes it "failed".
std::shared_ptr<LinkConnection> makeUdpConnection(asio::io_context& context, const LinkEndpoint& endpoint);

// Asks for DSCP EF (TOS 0xB8) on a socket; a refusal is ignored.
void markExpedited(int fd, bool v6);

}  // namespace tessavane
