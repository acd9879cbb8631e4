/*
 * Keeps source texts, human translations and machine translations in three tables of one SQLite
 * database. Writers store a whole list in one transaction, and find() looks for a human
 * translation before a machine one. The public methods share one connection and hold mutex_ while
 * they use it, so calls from several threads run one after another. Statements are prepared for
 * each call and finalized before the lock is released.
 */
#include "serve/sqlite_memory.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <filesystem>
#include <initializer_list>
#include <stdexcept>

#include "lib/txtkey/txt_key.h"

namespace yarra::serve {
namespace {

// Runs at each open, so the tables are created only if absent. The primary keys are what INSERT OR
// REPLACE overwrites by. With WAL and synchronous=NORMAL a power cut can lose the latest commits
// but does not corrupt the file.
constexpr const char* schema =
    // One service owns its memory file: holding the lock saves the lock
    // calls around every statement.
    "PRAGMA locking_mode=EXCLUSIVE;"
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS source (from_lang TEXT, txt_key BLOB, txt TEXT, PRIMARY KEY (from_lang, txt_key));"
    "CREATE TABLE IF NOT EXISTS human (from_lang TEXT, to_lang TEXT, source_key BLOB, txt TEXT,"
    " PRIMARY KEY (from_lang, to_lang, source_key));"
    "CREATE TABLE IF NOT EXISTS machine (from_lang TEXT, to_lang TEXT, source_key BLOB, backend TEXT,"
    " terms_key BLOB, txt TEXT, PRIMARY KEY (from_lang, to_lang, source_key, backend, terms_key));";

// One prepared statement, bound and run once.
class Statement {
 public:
  // The path is kept by reference for error messages and must outlive the statement. If preparing
  // fails the destructor does not run, but there is no statement to finalize then.
  Statement(sqlite3* db, const char* sql, const std::string& path) : path_(path) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(fmt::format("{}: {}", path, sqlite3_errmsg(db)));
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }

  // Binds each value as a blob, also for TEXT columns. SQLite does not treat a blob as equal to a
  // text of the same bytes, so rows must be written and looked up through this same binding.
  // Parameters count from 1.
  Statement& bind(std::initializer_list<std::string_view> values) {
    int i = 1;
    for (std::string_view v : values)
      sqlite3_bind_blob(stmt_, i++, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Runs it again with other values.
  Statement& again() {
    // A statement that has been stepped refuses new values until it is reset. On a fresh statement
    // this does nothing, so loops can call again() from the first row on.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return *this;
  }
  // The first column of the first row, if there is one.
  std::optional<std::string> one() {
    // Also runs the inserts: they yield no row, end with SQLITE_DONE and return nothing.
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      // The pointer belongs to the statement and is valid only until it is stepped, reset or
      // finalized, hence the copy into a string.
      const void* data = sqlite3_column_blob(stmt_, 0);
      return std::string(static_cast<const char*>(data), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, 0)));
    }
    if (rc != SQLITE_DONE)
      throw std::runtime_error(fmt::format("{}: {}", path_, sqlite3_errmsg(sqlite3_db_handle(stmt_))));
    return std::nullopt;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  const std::string& path_;
};

}  // namespace

SqliteMemory::SqliteMemory(const std::string& dir) : path_((std::filesystem::path(dir) / "memory.sqlite").string()) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw std::runtime_error(fmt::format("{}: cannot create the directory: {}", dir, ec.message()));
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // A failed open usually still leaves a handle. It holds the message, so that is read before
    // closing, and it is closed here because the destructor does not run after a throw.
    std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error(fmt::format("{}: cannot open the translation memory: {}", path_, why));
  }
  // Waits up to 5 seconds for a lock held by another connection before a statement fails as busy.
  sqlite3_busy_timeout(db_, 5000);
  exec(schema);
}

SqliteMemory::~SqliteMemory() { sqlite3_close(db_); }

SqliteMemory::Transaction::Transaction(SqliteMemory& memory) : memory_(memory) { memory_.exec("BEGIN"); }

SqliteMemory::Transaction::~Transaction() {
  // Calls SQLite directly, since exec() throws and a destructor must not. The result is ignored.
  if (open_) sqlite3_exec(memory_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteMemory::Transaction::commit() {
  memory_.exec("COMMIT");
  // Cleared only after COMMIT succeeded; if it throws, the destructor still rolls back.
  open_ = false;
}

void SqliteMemory::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // Copied first, because the message is SQLite's memory and is freed on the next line.
    std::string why = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error(fmt::format("{}: {}", path_, why));
  }
}

void SqliteMemory::put_sources(std::string_view from, const TextPairs& key_txt_li) {
  std::lock_guard lock(mutex_);
  // Declared after the lock and before the statement, so on an exception the statement is
  // finalized first, then the rollback runs, and the mutex is released last.
  Transaction write(*this);
  Statement insert(db_, "INSERT OR REPLACE INTO source VALUES (?, ?, ?)", path_);
  // If the list holds a key twice, the later text replaces the earlier one.
  for (const auto& [key, txt] : key_txt_li) insert.again().bind({from, key, txt}).one();
  write.commit();
}

std::optional<std::string> SqliteMemory::source(std::string_view from, std::string_view txt_key) {
  std::lock_guard lock(mutex_);
  return Statement(db_, "SELECT txt FROM source WHERE from_lang = ? AND txt_key = ?", path_)
      .bind({from, txt_key})
      .one();
}

std::optional<MemoryHit> SqliteMemory::find(std::string_view from, std::string_view to, std::string_view source,
                                            std::string_view backend, std::string_view terms_key) {
  // Computed before taking the lock, to hold it no longer than needed. It must be the same
  // function the put methods use for source_key.
  const std::string key = txtkey::txt_key(source);
  std::lock_guard lock(mutex_);
  // A human translation counts whatever the backend and terms_key are.
  if (auto human = Statement(db_, "SELECT txt FROM human WHERE from_lang = ? AND to_lang = ? AND source_key = ?", path_)
                       .bind({from, to, key})
                       .one()) {
    return MemoryHit{std::move(*human), true};
  }
  // An empty backend limits the lookup to human translations.
  if (backend.empty()) return std::nullopt;
  if (auto machine = Statement(db_,
                               "SELECT txt FROM machine WHERE from_lang = ? AND to_lang = ? AND source_key = ?"
                               " AND backend = ? AND terms_key = ?",
                               path_)
                         .bind({from, to, key, backend, terms_key})
                         .one()) {
    return MemoryHit{std::move(*machine), false};
  }
  return std::nullopt;
}

void SqliteMemory::put_machine(std::string_view from, std::string_view to, std::string_view backend,
                               const std::vector<MachineTranslation>& li) {
  std::lock_guard lock(mutex_);
  Transaction write(*this);
  Statement insert(db_, "INSERT OR REPLACE INTO machine VALUES (?, ?, ?, ?, ?, ?)", path_);
  for (const MachineTranslation& m : li) {
    // The terms key comes from each entry while the backend is shared by the list. Both are part
    // of the primary key, so translations made with other terms stay beside this one.
    insert.again().bind({from, to, txtkey::txt_key(m.source), backend, m.terms_key, m.txt}).one();
  }
  write.commit();
}

void SqliteMemory::put_human(std::string_view from, std::string_view to, const TextPairs& source_txt_li) {
  std::lock_guard lock(mutex_);
  Transaction write(*this);
  Statement insert(db_, "INSERT OR REPLACE INTO human VALUES (?, ?, ?, ?)", path_);
  for (const auto& [source, txt] : source_txt_li) insert.again().bind({from, to, txtkey::txt_key(source), txt}).one();
  write.commit();
}

}  // namespace yarra::serve
