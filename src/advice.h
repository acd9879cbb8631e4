#pragma once
// What the user can do about a failed run, shown after the error report.
#include <exception>
#include <string>
#include <string_view>

namespace yarra {

// The address without the user:password of its authority.
std::string without_credentials(std::string_view address);

// Lines of advice for `error`, or nothing when there is none to give.
// `api_base` is the service address the run used.
std::string advice_for(const std::exception& error, std::string_view api_base);

}  // namespace yarra
