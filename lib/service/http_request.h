#pragma once
// The one HTTP request of a run: the translation request.
#include <boost/asio/awaitable.hpp>
#include <string>

namespace yarra::service {

// PUTs the compressed request to `base` + "tran" and gives the answer body
// (the stream token). Throws ReqError or ConnectionError; a client that
// cannot be built at all is a proto_tran::InternalError. The transfer runs
// on a thread of its own, so the caller's executor stays free.
boost::asio::awaitable<std::string> put_request(std::string base, std::string body);

}  // namespace yarra::service
