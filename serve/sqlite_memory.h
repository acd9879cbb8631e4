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

  void put_sources(std::string_view from, const TextPairs& key_txt_li) override;
  std::optional<std::string> source(std::string_view from, std::string_view txt_key) override;
  std::optional<MemoryHit> find(std::string_view from, std::string_view to, std::string_view source,
                                std::string_view backend, std::string_view terms_key) override;
  void put_machine(std::string_view from, std::string_view to, std::string_view backend,
                   const std::vector<MachineTranslation>& li) override;
  void put_human(std::string_view from, std::string_view to, const TextPairs& source_txt_li) override;

 private:
  // Rolled back unless committed.
  class Transaction {
   public:
    explicit Transaction(SqliteMemory& memory);
    ~Transaction();
    void commit();

   private:
    SqliteMemory& memory_;
    bool open_ = true;
  };

  void exec(const char* sql);
  std::string path_;
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
};

}  // namespace yarra::serve
