/*
 * Gives each error kind its display text and its debug name.
 */
#include "src/error.h"

namespace yarra {

const char* Error::what() const noexcept {
  switch (kind_) {
    case Kind::MissTranYml: return "miss .yarran/tran.yml";
  }
  // Reached only when kind_ holds no listed value.
  return "";
}

std::string_view Error::name() const {
  switch (kind_) {
    case Kind::MissTranYml: return "MissTranYml";
  }
  return "";
}

}  // namespace yarra
