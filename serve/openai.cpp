/*
 * Sends segments to a chat-completions endpoint as JSON arrays and turns the model's answers back
 * into one translation per segment. translate() cuts the batch into steps, request() builds the
 * prompt and checks the answer's shape, and post() does the HTTP exchange with its retries.
 * Failures leave as exceptions, so a returned vector has as many entries as the batch has
 * segments. Concurrent translate() calls share the settings, the key and a semaphore; the curl
 * handle and the reply belong to a single post() call.
 */
#include "serve/openai.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace yarra::serve {
namespace {

using nlohmann::json;

// What one HTTP attempt brought back. status stays 0 when the transfer itself failed, and an empty
// retry_after means there is no server-given wait to honour.
struct Reply {
  long status = 0;
  std::string body;
  std::string retry_after;
};

// libcurl hands over the body in pieces, so this appends. Returning a number other than size * n
// would make libcurl abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<Reply*>(user)->body.append(data, size * n);
  return size * n;
}

// Picks the Retry-After value out of the header lines and ignores the rest. The name is compared
// in lower case because HTTP header names are case-insensitive, and the value loses its
// surrounding blanks and line end: "Retry-After: 2\r\n" is stored as "2".
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  std::string_view line(data, size * n);
  constexpr std::string_view name = "retry-after:";
  if (line.size() > name.size()) {
    std::string lower(line.substr(0, name.size()));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == name) {
      std::string_view value = line.substr(name.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
      static_cast<Reply*>(user)->retry_after = std::string(value);
    }
  }
  return size * n;
}

// Builds the system message. The placeholder forms it names must stay in step with placeholder(),
// and the glossary sentence is added only when there are terms, which may also be a null pointer.
std::string instructions(const Batch& batch) {
  std::string out = fmt::format(
      "You translate technical documentation from the language with code {} into the language with code {}. "
      "The user sends a JSON array of text segments in Markdown. Answer with only a JSON array of strings of the "
      "same length: the translation of each segment, in order. Keep every placeholder such as <x1/>, <g2> and "
      "</g2> exactly once and unchanged; keep words between <gN> and </gN> inside them. Keep line breaks.",
      batch.from, batch.to);
  if (batch.terms && !batch.terms->empty()) {
    out += " Always render these glossary terms as given:";
    for (const auto& [term, rendering] : *batch.terms) out += fmt::format(" \"{}\" as \"{}\";", term, rendering);
  }
  return out;
}

// The answer's array, tolerating a code fence around it.
std::optional<std::vector<std::string>> parse_answer(const std::string& body) {
  // With exceptions off, malformed JSON yields a discarded value, which the is_object() test then
  // rejects like a wrong shape.
  json reply = json::parse(body, nullptr, false);
  if (!reply.is_object()) return std::nullopt;
  const json* content = nullptr;
  if (reply.contains("choices") && reply["choices"].is_array() && !reply["choices"].empty()) {
    const json& choice = reply["choices"][0];
    if (choice.contains("message") && choice["message"].contains("content")) content = &choice["message"]["content"];
  }
  if (!content || !content->is_string()) return std::nullopt;
  std::string_view txt = content->get_ref<const std::string&>();
  // Taking the text from the first '[' to the last ']' drops whatever surrounds the array, as in a
  // fenced ["a","b"]. A segment's own brackets do no harm, since they lie between those two.
  std::size_t open = txt.find('[');
  std::size_t close = txt.rfind(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  json list = json::parse(txt.substr(open, close + 1 - open), nullptr, false);
  if (!list.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const json& item : list) {
    // One item that is not a string rejects the whole answer, because skipping it would shift
    // later translations onto the wrong segments.
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The server's wait wins over the backoff, and both are capped by max: with a max of 30000 ms, "2"
// gives 2000 ms and "120" gives 30000 ms. A value that is not entirely a number, such as the date
// form of Retry-After, falls back to the backoff.
std::chrono::milliseconds wait_for(const Reply& reply, std::chrono::milliseconds backoff,
                                   std::chrono::milliseconds max) {
  if (!reply.retry_after.empty()) {
    char* end = nullptr;
    const double seconds = std::strtod(reply.retry_after.c_str(), &end);
    if (end && *end == '\0' && seconds >= 0) {
      return std::min(max, std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
    }
  }
  return std::min(max, backoff);
}

}  // namespace

// settings_ is declared before slots_, so it is already filled when in_flight is read here. A
// bound of 0 is raised to 1, as a semaphore without slots would block the first request forever.
OpenAiBackend::OpenAiBackend(OpenAiSettings settings)
    : settings_(std::move(settings)),
      slots_(std::make_unique<std::counting_semaphore<>>(std::max(settings_.in_flight, 1u))) {
  if (!settings_.base.ends_with("/")) settings_.base += '/';
  // An empty key_env means no Authorization header. A named variable that is unset or empty fails
  // here, before a request is made.
  if (!settings_.key_env.empty()) {
    const char* key = std::getenv(settings_.key_env.c_str());
    if (!key || !*key)
      throw std::runtime_error(fmt::format("openai: the variable {} holding the key is not set", settings_.key_env));
    key_ = key;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
}

OpenAiBackend::~OpenAiBackend() = default;

std::vector<std::string> OpenAiBackend::translate(const Batch& batch) {
  std::vector<std::string> out;
  // A batch setting of 0 becomes 1; otherwise the loop below would not advance.
  const std::size_t step = std::max<std::size_t>(settings_.batch, 1);
  for (std::size_t first = 0; first < batch.segments.size(); first += step) {
    const std::size_t count = std::min(step, batch.segments.size() - first);
    std::vector<std::string> got = request(batch, first, count);
    if (got.size() != count && count > 1) {
      // A model that merged or split segments gets them one by one.
      got.clear();
      // at(0) throws when even a single segment gets an empty array, so no segment goes missing
      // silently.
      for (std::size_t i = 0; i < count; ++i) got.push_back(request(batch, first + i, 1).at(0));
    }
    if (got.size() != count)
      throw std::runtime_error(fmt::format("openai: {} answers for {} segments", got.size(), count));
    for (std::string& t : got) out.push_back(std::move(t));
  }
  return out;
}

// Asks for segments [first, first + count) and returns the strings as they came. Their number may
// differ from count; translate() checks that.
std::vector<std::string> OpenAiBackend::request(const Batch& batch, std::size_t first, std::size_t count) {
  json segments = json::array();
  for (std::size_t i = first; i < first + count; ++i) segments.push_back(batch.segments[i]);
  // The user message is itself a JSON text inside the JSON body, so segments are encoded twice.
  // The replace handler swaps invalid UTF-8 for U+FFFD where dump() would otherwise throw.
  const json body = {
      {"model", settings_.model},
      {"temperature", 0},
      {"messages",
       {{{"role", "system"}, {"content", instructions(batch)}},
        {{"role", "user"}, {"content", segments.dump(-1, ' ', false, json::error_handler_t::replace)}}}}};
  auto answer = parse_answer(post(body.dump(-1, ' ', false, json::error_handler_t::replace)));
  if (!answer) throw std::runtime_error("openai: the answer holds no JSON array of strings");
  return *answer;
}

// Returns the body of the first 200 answer or throws. Each call has its own curl handle, which its
// retries reuse.
std::string OpenAiBackend::post(const std::string& body) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw std::runtime_error("openai: cannot create an HTTP client");
  const std::string url = settings_.base + "chat/completions";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  if (!key_.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + key_).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, &curl_slist_free_all);
  std::chrono::milliseconds backoff = settings_.backoff;
  for (unsigned attempt = 1;; ++attempt) {
    // A fresh Reply for each attempt keeps an earlier error body or Retry-After from mixing with
    // the next answer.
    Reply reply;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, header_list.get());
    // libcurl keeps this pointer without copying the bytes, so body must outlive the transfer; the
    // same holds for the header list.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 600L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 10L);
    // Keeps libcurl from using signals for timeouts, which would be unsound with several threads
    // translating.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    CURLcode code;
    {
      // The slot covers the transfer alone. A thread sleeping before its retry holds none, so
      // others can go on meanwhile.
      slots_->acquire();
      code = curl_easy_perform(curl.get());
      slots_->release();
    }
    if (code == CURLE_OK) curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    if (code == CURLE_OK && reply.status == 200) return reply.body;
    // Transport errors, 429 and 5xx may pass with time. Other statuses, such as 401, fail at once.
    const bool again = code != CURLE_OK || reply.status == 429 || reply.status >= 500;
    if (!again || attempt >= settings_.attempts) {
      if (code != CURLE_OK) throw std::runtime_error(fmt::format("openai: {}: {}", url, curl_easy_strerror(code)));
      throw std::runtime_error(fmt::format("openai: {} answered {}: {}", url, reply.status, reply.body.substr(0, 200)));
    }
    std::this_thread::sleep_for(wait_for(reply, backoff, settings_.max_wait));
    // Doubles even when Retry-After set the last wait. Starting at 500 ms, six attempts wait 500,
    // 1000, 2000, 4000 and 8000 ms in between.
    backoff *= 2;
  }
}

}  // namespace yarra::serve
