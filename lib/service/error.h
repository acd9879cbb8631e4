#pragma once
// The failures of the service clients.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace yarra::service {

// The service answered the translation request with a status other than
// 200 and 204. what() is "<code> <reason phrase> <body>", the body cut
// after 300 bytes.
class ReqError : public std::runtime_error {
 public:
  ReqError(std::uint16_t status, std::string body);
  std::uint16_t status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  std::uint16_t status_;
  std::string body_;
};

// The service could not be reached, or not understood: an address,
// connection, time-out or protocol failure of the HTTP or the WebSocket
// client. what() is the client library's own text, never with the
// credentials of the address.
struct ConnectionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The standard reason phrase, or "<unknown status code>".
std::string reason_phrase(std::uint16_t status);

}  // namespace yarra::service
