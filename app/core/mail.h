// Handing a message to the user's mail program. Two transports: the desktop's mail
// hand-off (xdg-email, the default) and a mail client's own compose command line
// (Thunderbird's -compose), which starts the client or hands the message to the running
// one. Both start the program with an argument list, never through a shell, so names
// with blanks, commas or quotes arrive as they are.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zet {

inline constexpr std::string_view kSupportMailAddress = "support@ostrel.de";
inline constexpr std::string_view kSupportMailSubject = "Ostrel_ZET";
inline constexpr std::string_view kXdgEmail = "xdg-email";
inline constexpr std::string_view kMailClient = "thunderbird";

struct TMailRequest {
  std::string subject;  // may be empty
  std::string body;     // may be empty
  // One per line: an address, or address "=" display name.
  std::vector<std::string> recipients;
  // Full file paths.
  std::vector<std::string> attachments;
  // True: the mail program shows the message for editing. Both hand-offs always do.
  bool show = true;
};

// A program that could not be started; the message names it.
class EZEMailError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Starts a program without waiting for it. Raises EZEMailError when it cannot start.
class IProcessStarter {
 public:
  virtual ~IProcessStarter() = default;
  virtual void StartDetached(const std::string& program, const std::vector<std::string>& args) = 0;
};

// The executable named name in the folders of pathList (":"-separated, as $PATH), or ""
// when there is none.
std::string FindProgram(std::string_view name, std::string_view pathList);

// A recipient line as a mail address header value: "addr", or "Name <addr>" with the name
// quoted when it holds characters that would split or end it.
std::string FormatRecipient(std::string_view line);

// file:// address of an absolute path; everything but unreserved characters and "/" is
// percent-encoded, so the address holds no blank, comma or quote.
std::string FileUrl(std::string_view path);

// Arguments for xdg-email (after the program name).
std::vector<std::string> XdgEmailArgs(const TMailRequest& request);
// Arguments for the mail client: "-compose" and its one field list.
std::vector<std::string> MailClientArgs(const TMailRequest& request);

enum class TMailHandOff { mhStarted, mhNoProgram, mhNotStarted };

// The xdg-email hand-off. Not having it, or failing to start it, raises nothing: the
// caller tells the user in the status bar (error then holds the reason for mhNotStarted).
TMailHandOff SendMailXdg(const TMailRequest& request, IProcessStarter& starter,
                         std::string_view pathList, std::string& error);

// The mail client hand-off. Raises EZEMailError when the client is missing or cannot
// start.
void SendMailClient(const TMailRequest& request, IProcessStarter& starter,
                    std::string_view pathList);

}  // namespace zet
