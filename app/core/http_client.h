// Fetching an address into the caller's sink: the update checker's only way onto the
// network. HTTPS only, certificates checked, time-outs on connecting and on a transfer
// that stalls, and a cap on the size, so a server can neither redirect us in clear text
// nor keep the program waiting or fill the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zet {

// A transfer that failed: no connection, a certificate that does not check out, an HTTP
// error status, a time-out, a size over the cap. The message names the address.
class EZEHttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct THttpOptions {
  bool cookies = false;
  // Certificates to trust instead of the system's (tests with their own authority).
  std::string caFile;
  long connectTimeoutSeconds = 20;
  // A transfer that moves no byte for this long is given up.
  long stallSeconds = 30;
  // 0: no limit on the whole transfer.
  long totalSeconds = 0;
  uint64_t maxBytes = uint64_t{1} << 30;
};

inline constexpr std::string_view kHttpAccept =
    "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
inline constexpr std::string_view kHttpUserAgent = "Mozilla/3.0 (compatible; Zetview)";

// The address as it is fetched: "http://" becomes "https://"; any other scheme, or none,
// raises EZEHttpError.
std::string SecureUrl(std::string_view url);

class IHttpClient {
 public:
  // Receives the body piece by piece; false stops the transfer (an error).
  using TSink = std::function<bool(const uint8_t* data, size_t size)>;
  virtual ~IHttpClient() = default;
  // Blocks until the transfer ends; raises EZEHttpError when it fails.
  virtual void Get(const std::string& url, const TSink& sink) = 0;
};

// The client over libcurl.
std::unique_ptr<IHttpClient> MakeHttpClient(const THttpOptions& options);

}  // namespace zet
