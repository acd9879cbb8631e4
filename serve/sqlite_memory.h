#pragma once
// The translation memory in one SQLite file, memory.sqlite, in the data
// directory (created on first use).
#include <mutex>
#include <string>

#include "serve/memory.h"

struct sqlite3;

namespace yarra::serve {

class SqliteMemory final : public Memory {
 public:
  // Throws std::runtime_error naming the file when it cannot be opened.
  explicit SqliteMemory(const std::string& dir);
  ~SqliteMemory() override;
  SqliteMemory(const SqliteMemory&) = delete;
  SqliteMemory& operator=(const SqliteMemory&) = delete;

  void put_source(std::string_view from, std::string_view txt_key, std::string_view txt) override;
  std::optional<std::string> source(std::string_view from, std::string_view txt_key) override;
  std::optional<MemoryHit> find(std::string_view from, std::string_view to, std::string_view source,
                                std::string_view backend, std::string_view terms_key) override;
  void put_machine(std::string_view from, std::string_view to, std::string_view source, std::string_view txt,
                   std::string_view backend, std::string_view terms_key) override;
  void put_human(std::string_view from, std::string_view to, std::string_view source, std::string_view txt) override;

 private:
  void exec(const char* sql);
  std::string path_;
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
};

}  // namespace yarra::serve
