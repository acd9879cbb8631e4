#pragma once
// Where the translation service is, and the one HTTP request of a run.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace yarra::ireq {

// YARRAN_API read once (default "http://127.0.0.1:5888/"), used verbatim.
const std::string& api_base();

// A request answered with a status other than 200 and 204. what() is
// "<code> <reason phrase> <body>", the body cut after 300 bytes.
class ReqError : public std::runtime_error {
 public:
  ReqError(std::uint16_t status, std::string body);
  std::uint16_t status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  std::uint16_t status_;
  std::string body_;
};

// An address, connection, time-out or body failure of the HTTP client;
// what() is the client's own text. Never carries the credentials of the
// address.
struct ClientError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The standard reason phrase, or "<unknown status code>".
std::string reason_phrase(std::uint16_t status);

// PUTs the compressed request to `base` + "tran" and gives the answer body
// (the stream token). Throws ReqError or ClientError; a client that cannot
// be built at all is a proto_tran::InternalError. The transfer runs on a
// thread of its own, so the caller's executor stays free.
boost::asio::awaitable<std::string> req(std::string base, std::string body);

}  // namespace yarra::ireq
