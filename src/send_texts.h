#pragma once
// The texts of the files a run sends, read only when the encoder reaches
// them, a few megabytes at a time: the scan keeps no text, so a first run
// never holds a whole tree's texts.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "lib/proto_tran/msg.h"
#include "src/lang_dirs.h"
#include "src/plan.h"
#include "src/written.h"

namespace yarra {

class SendTexts {
 public:
  SendTexts(std::vector<SendGroup> send_li, const LangDirs& dirs, const std::string& workdir);

  // The next few megabytes of one group as a TranLi, read on several
  // threads, without the files left out; nothing once every group is given.
  // Each file left out is logged as a warning.
  std::optional<proto_tran::TranLi> next();

  // About the bytes the groups' encoding takes, by the sizes the scan saw.
  std::size_t about() const;

  const std::vector<LeftOut>& left_out() const { return left_out_; }

 private:
  std::vector<SendGroup> send_li_;
  std::vector<std::string> dir_li_;  // of each group's source language
  std::size_t group_ = 0;
  std::size_t file_ = 0;  // the next file of the group
  std::vector<LeftOut> left_out_;
};

}  // namespace yarra
