#pragma once
// The program's own conditions, reported plainly and with status 0.
#include <exception>
#include <string_view>

namespace yarra {

class Error : public std::exception {
 public:
  enum class Kind { MissTranYml };

  explicit Error(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // The display text, for example "miss .yarran/tran.yml".
  const char* what() const noexcept override;
  // The debug form: the variant's name.
  std::string_view name() const;

 private:
  Kind kind_;
};

}  // namespace yarra
