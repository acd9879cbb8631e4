#pragma once
// The text of a failed run: the error, then the chain of its nested causes.
#include <exception>
#include <string>

namespace yarra {

// what(); with causes (std::throw_with_nested), an empty line, "Caused by:"
// and one line per cause, innermost last: a lone cause indented by four
// spaces, several numbered from 0 in five right-aligned columns.
std::string report(const std::exception& error);

}  // namespace yarra
