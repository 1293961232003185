// A loopback port where nothing listens, for as long as the object lives. A
// port that a server of the test used and closed is not one: the system hands
// it to the next program that asks for any free port, a test running beside
// this one among them. This one stays bound without listening, so that a
// connection to it is refused and no other server can take it meanwhile.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace testsupport {

class ClosedPort {
public:
    ClosedPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            const std::string why = std::strerror(errno);
            if (socket_ >= 0) ::close(socket_);
            throw std::runtime_error("no loopback port could be held: " + why);
        }
        port_ = ntohs(address.sin_port);
    }
    ~ClosedPort() { ::close(socket_); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    [[nodiscard]] int port() const { return port_; }

private:
    int socket_;
    int port_ = 0;
};

}  // namespace testsupport
