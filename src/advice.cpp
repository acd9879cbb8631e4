/*
 * Picks a hint from the type of the exception, and for a missing folder from its message too.
 */
#include "src/advice.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "lib/codec/quote.h"
#include "lib/service/error.h"

namespace yarra {

std::string without_credentials(std::string_view address) {
  const auto scheme = address.find("://");
  const std::size_t host = scheme == std::string_view::npos ? 0 : scheme + 3;
  const auto authority_end = address.find_first_of("/?#", host);
  const auto at = address.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < host) return std::string(address);
  return std::string(address.substr(0, host)) + std::string(address.substr(at + 1));
}

std::string advice_for(const std::exception& error, std::string_view api_base) {
  const bool service = dynamic_cast<const service::ConnectionError*>(&error) != nullptr ||
                       dynamic_cast<const std::invalid_argument*>(&error) != nullptr;
  if (service) {
    std::string advice =
        "The translation service address is " + codec::quote(without_credentials(api_base)) + ", from YARRAN_API.";
    if (!api_base.ends_with('/')) advice += " It must end with a slash: \"tran\" is appended to it.";
    return advice;
  }
  if (const auto* io = dynamic_cast<const std::system_error*>(&error)) {
    // The colon ends the path in the message, so a missing file inside the folder does not match.
    if (io->code().value() == ENOENT && std::string_view(io->what()).find("/.yarran/term:") != std::string_view::npos) {
      return "The glossary folder .yarran/term must exist; it may be empty.";
    }
  }
  return {};
}

}  // namespace yarra
