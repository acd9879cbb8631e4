// The HTTP client: one libcurl easy handle per process, kept so that its
// connections are reused, driven on a thread of its own per request so
// that the runtime's threads never block on the transfer.
#include <curl/curl.h>

#include <utf8.h>
#include <atomic>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "lib/par/pool.h"
#include "lib/proto_tran/error.h"
#include "lib/proto_tran/limits.h"
#include "lib/service/error.h"
#include "lib/service/http_request.h"

namespace asio = boost::asio;

namespace yarra::service {
namespace {

// The address split into what goes on the request line and the
// credentials that go into the Authorization header instead.
struct Target {
  std::string url;
  std::optional<std::string> user;
  std::optional<std::string> password;
};

struct Answer {
  long status = 0;
  std::string body;  // at most k_max_token bytes
  bool cut = false;  // the body went on: the transfer was stopped there
};

[[noreturn]] void address_error(CURLUcode rc) {
  throw ConnectionError(std::string(curl_easy_strerror(CURLE_URL_MALFORMAT)) + ": " + curl_url_strerror(rc));
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, CURLU_URLDECODE) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

Target parse_target(const std::string& address) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) throw proto_tran::InternalError("cannot create a libcurl URL handle");
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0)) address_error(rc);
  char* host = nullptr;
  if (CURLUcode rc = curl_url_get(url.get(), CURLUPART_HOST, &host, 0)) address_error(rc);
  curl_free(host);
  Target target;
  target.user = url_part(url.get(), CURLUPART_USER);
  target.password = url_part(url.get(), CURLUPART_PASSWORD);
  curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
  char* clean = nullptr;
  if (CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &clean, 0)) address_error(rc);
  target.url = clean;
  curl_free(clean);
  return target;
}

struct Upload {
  std::string_view rest;
};

size_t read_body(char* buf, size_t size, size_t count, void* data) {
  auto* upload = static_cast<Upload*>(data);
  size_t n = std::min(size * count, upload->rest.size());
  std::memcpy(buf, upload->rest.data(), n);
  upload->rest.remove_prefix(n);
  return n;
}

// A token is small and an error's explanation is quoted only in part: the
// rest of a longer body is never read, however far it would decompress.
size_t write_body(char* buf, size_t size, size_t count, void* data) {
  auto* answer = static_cast<Answer*>(data);
  const size_t n = size * count;
  if (answer->body.size() + n > proto_tran::k_max_token) {
    answer->body.append(buf, proto_tran::k_max_token - answer->body.size());
    answer->cut = true;
    return 0;
  }
  answer->body.append(buf, n);
  return n;
}

class Client {
 public:
  Client() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw proto_tran::InternalError("cannot initialise libcurl");
    easy_ = curl_easy_init();
    if (!easy_) throw proto_tran::InternalError("cannot create the HTTP client");
    no_expect_ = curl_slist_append(nullptr, "Expect:");
    if (!no_expect_) throw proto_tran::InternalError("cannot create the HTTP client's header list");
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Answer put(const Target& target, std::string_view body) {
    std::lock_guard lock(mutex_);
    // reset keeps the connection cache, so a second request reuses it.
    curl_easy_reset(easy_);
    Upload upload{body};
    Answer answer;
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy_, CURLOPT_URL, target.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy_, CURLOPT_READFUNCTION, read_body);
    curl_easy_setopt(easy_, CURLOPT_READDATA, &upload);
    curl_easy_setopt(easy_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, no_expect_);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT, 100L);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, 9L);
    curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "zstd");
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, detail);
    if (target.user || target.password) {
      curl_easy_setopt(easy_, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
      curl_easy_setopt(easy_, CURLOPT_USERNAME, target.user.value_or("").c_str());
      curl_easy_setopt(easy_, CURLOPT_PASSWORD, target.password.value_or("").c_str());
    }
    CURLcode rc = curl_easy_perform(easy_);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, nullptr);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && answer.cut)) {
      std::string text = curl_easy_strerror(rc);
      if (detail[0]) text += std::string(": ") + detail;
      throw ConnectionError(text);
    }
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
  }

 private:
  std::mutex mutex_;
  CURL* easy_ = nullptr;
  curl_slist* no_expect_ = nullptr;
};

Client& client() {
  static Client instance;
  return instance;
}

std::string exchange(const Target& target, std::string_view body) {
  Answer answer = client().put(target, body);
  if (answer.status == 200 || answer.status == 204) {
    if (answer.cut)
      throw ConnectionError("the answer to the translation request is longer than " +
                            std::to_string(proto_tran::k_max_token >> 10) + " KiB, too long for a stream token");
    return std::move(answer.body);
  }
  std::string txt;
  utf8::replace_invalid(answer.body.begin(), answer.body.end(), std::back_inserter(txt));
  throw ReqError(static_cast<std::uint16_t>(answer.status), std::move(txt));
}

// Runs the blocking exchange on a worker thread and resumes the caller on
// its own executor with the outcome.
//
// post() still signals the runtime's thread after it has queued the
// handler, and that thread may by then have run the handler, finished the
// caller and destroyed the runtime. So the handler first waits, on a flag
// that the two threads share and that outlives the runtime, until post()
// has returned: the worker touches nothing of the runtime after that, and
// keeps no share of the outcome (the last owner of an error frees it).
template <typename Token>
auto async_exchange(const Target& target, std::string_view body, Token&& token) {
  return asio::async_initiate<Token, void(std::exception_ptr, std::string)>(
      [&target, body](auto handler) {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        auto exchange_job = [&target, body, handler = std::move(handler), work = std::move(work)]() mutable {
          std::exception_ptr error;
          std::string answer;
          try {
            answer = exchange(target, body);
          } catch (...) {
            error = std::current_exception();
          }
          auto posted = std::make_shared<std::atomic<bool>>(false);
          auto executor = work.get_executor();
          asio::post(executor, [handler = std::move(handler), work = std::move(work), error = std::move(error),
                                answer = std::move(answer), posted]() mutable {
            posted->wait(false);
            std::move(handler)(error, std::move(answer));
          });
          posted->store(true);
          posted->notify_one();
        };
        // The handler moves but does not copy: the job holds it by pointer.
        par::post([job = std::make_shared<decltype(exchange_job)>(std::move(exchange_job))] { (*job)(); });
      },
      token);
}

}  // namespace

asio::awaitable<std::string> put_request(std::string base, std::string body) {
  const Target target = parse_target(base + "tran");
  co_return co_await async_exchange(target, body, asio::use_awaitable);
}

}  // namespace yarra::service
