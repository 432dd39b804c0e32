#pragma once

// The program starts other programs (xdg-open, systemctl, the clipboard
// helpers), and some of them outlive it: none may inherit its link, its files
// or its pipes. asio opens its sockets without SOCK_CLOEXEC, so they are opened
// here, closed on exec from the start, and handed to asio.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tessavane {

// Closes `socket` if it is open and opens it anew for `protocol`.
template <class Socket>
std::error_code openCloseOnExec(Socket& socket, const typename Socket::protocol_type& protocol) {
    std::error_code error;
    socket.close(error);
    const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0) return {errno, std::system_category()};
    socket.assign(protocol, fd, error);
    if (error) ::close(fd);
    return error;
}

}  // namespace tessavane
