/*
 * Implements IHttpClient over libcurl. Each Get builds its own easy handle and sets it up for
 * HTTPS only, with checked certificates, time-outs and optional cookies. It then streams the body
 * through Write into the caller's sink within a byte budget. Any failure becomes an EZEHttpError
 * whose reason names the size cap, a refusing sink or curl's own message. SecureUrl decides the
 * address before any handle exists.
 */
#include "app/core/http_client.h"

#include <curl/curl.h>

#include <mutex>

namespace zet {
namespace {

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

struct TCurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct TSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

class TCurlHttpClient : public IHttpClient {
 public:
  // curl_global_init runs once per process, on the first client constructed, before any easy
  // handle exists.
  explicit TCurlHttpClient(const THttpOptions& options) : options_(options) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  void Get(const std::string& address, const TSink& sink) override {
    const std::string url = SecureUrl(address);
    // A fresh handle on each call; the deleters free it and the header list on every exit, throws
    // included.
    std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
    if (!curl) throw EZEHttpError(url + ": the transfer could not be set up");
    std::unique_ptr<curl_slist, TSlistDeleter> headers(
        curl_slist_append(nullptr, ("Accept: " + std::string(kHttpAccept)).c_str()));

    // left starts at maxBytes, and Write subtracts each piece it passes on.
    TTransfer transfer{&sink, options_.maxBytes};
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Redirects are held to https as well, and to at most five hops.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.caFile.c_str());
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(kHttpUserAgent).c_str());
    // An empty name switches the cookie engine on without reading a file.
    if (options_.cookies) curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options_.connectTimeoutSeconds);
    // At a limit of 1 byte per second, a transfer that moves nothing for stallSeconds is aborted.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options_.stallSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, options_.totalSeconds);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &TCurlHttpClient::Write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

    const CURLcode result = curl_easy_perform(c);
    if (result == CURLE_OK) return;
    std::string reason;
    // When Write returned 0, curl reports only a write error; the flags tell which cause, so the
    // message can name it.
    if (transfer.tooLarge) {
      reason = "the file is larger than " + std::to_string(options_.maxBytes) + " bytes";
    } else if (transfer.refused) {
      reason = "the data could not be stored";
    } else {
      reason = errorText[0] ? errorText : curl_easy_strerror(result);
    }
    throw EZEHttpError(url + ": " + reason);
  }

 private:
  struct TTransfer {
    const TSink* sink;
    uint64_t left;
    bool tooLarge = false;
    bool refused = false;
  };

  // Any return other than n makes libcurl abort. With maxBytes 100 and pieces of 60 and 50, the
  // second exceeds the 40 left, so tooLarge is set.
  static size_t Write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<TTransfer*>(user);
    const size_t n = size * count;
    if (n > t->left) {
      t->tooLarge = true;
      return 0;
    }
    t->left -= n;
    if (!(*t->sink)(reinterpret_cast<const uint8_t*>(data), n)) {
      t->refused = true;
      return 0;
    }
    return n;
  }

  THttpOptions options_;
};

}  // namespace

std::string SecureUrl(std::string_view url) {
  if (StartsWithNoCase(url, "https://")) return std::string(url);
  // Plain HTTP would let anyone on the way swap the file: the same address over TLS.
  if (StartsWithNoCase(url, "http://")) return "https://" + std::string(url.substr(7));
  throw EZEHttpError("\"" + std::string(url) + "\" is not an HTTP address");
}

std::unique_ptr<IHttpClient> MakeHttpClient(const THttpOptions& options) {
  return std::make_unique<TCurlHttpClient>(options);
}

}  // namespace zet
