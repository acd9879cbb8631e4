#pragma once
// Where the translation service is.
#include <string>

namespace yarra::service {

// YARRAN_API read once (default "http://127.0.0.1:5888/"), used verbatim.
const std::string& api_base();

}  // namespace yarra::service
