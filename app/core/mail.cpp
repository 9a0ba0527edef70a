#include "app/core/mail.h"

#include <sys/stat.h>
#include <unistd.h>

#include "app/core/common_func.h"

namespace zet {
namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Characters that end a display name or split an address list unless it is quoted.
bool NeedsQuotes(std::string_view name) {
  return name.find_first_of(",;:<>@()[]\"\\.") != std::string_view::npos;
}

// One value of the client's field list. The list is split at commas outside quotes, so
// the value is quoted with the quote it does not contain; a value with both kinds gets
// its single quotes as typographic ones.
std::string ComposeValue(std::string_view key, std::string_view value) {
  std::string v(value);
  char quote = '\'';
  if (v.find('\'') != std::string::npos) {
    if (v.find('"') == std::string::npos) {
      quote = '"';
    } else {
      std::string replaced;
      for (char c : v) {
        if (c == '\'') {
          replaced += "\u2019";
        } else {
          replaced += c;
        }
      }
      v = std::move(replaced);
    }
  }
  return std::string(key) + "=" + quote + v + quote;
}

std::vector<std::string> NonBlank(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (!Trim(line).empty()) out.push_back(line);
  }
  return out;
}

}  // namespace

std::string FindProgram(std::string_view name, std::string_view pathList) {
  if (name.empty() || name.find('/') != std::string_view::npos) return "";
  size_t pos = 0;
  while (pos <= pathList.size()) {
    size_t end = pathList.find(':', pos);
    if (end == std::string_view::npos) end = pathList.size();
    const std::string_view dir = pathList.substr(pos, end - pos);
    // An empty entry means the current folder; a mail program is never taken from there.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    pos = end + 1;
  }
  return "";
}

std::string FormatRecipient(std::string_view line) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos || Trim(line.substr(eq + 1)).empty()) return Trim(line);
  const std::string address = Trim(line.substr(0, eq));
  const std::string name = Trim(line.substr(eq + 1));
  if (!NeedsQuotes(name)) return name + " <" + address + ">";
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\" <" + address + ">";
}

std::string FileUrl(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c) || c == '/') {
      url += ch;
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

std::vector<std::string> XdgEmailArgs(const TMailRequest& request) {
  // Our texts are UTF-8 whatever the locale says.
  std::vector<std::string> args = {"--utf8"};
  if (!request.subject.empty()) args.insert(args.end(), {"--subject", request.subject});
  if (!request.body.empty()) args.insert(args.end(), {"--body", request.body});
  for (const std::string& path : NonBlank(request.attachments))
    args.insert(args.end(), {"--attach", path});
  // --to, so that an address is never taken for an option.
  for (const std::string& line : NonBlank(request.recipients))
    args.insert(args.end(), {"--to", FormatRecipient(line)});
  return args;
}

std::vector<std::string> MailClientArgs(const TMailRequest& request) {
  std::vector<std::string> fields;
  std::string to;
  for (const std::string& line : NonBlank(request.recipients)) {
    if (!to.empty()) to += ',';
    to += FormatRecipient(line);
  }
  if (!to.empty()) fields.push_back(ComposeValue("to", to));
  if (!request.subject.empty()) fields.push_back(ComposeValue("subject", request.subject));
  if (!request.body.empty()) fields.push_back(ComposeValue("body", request.body));
  // Attachments are separated by commas too: as file addresses they hold none.
  std::string files;
  for (const std::string& path : NonBlank(request.attachments)) {
    if (!files.empty()) files += ',';
    files += FileUrl(path);
  }
  if (!files.empty()) fields.push_back(ComposeValue("attachment", files));
  std::string list;
  for (const std::string& f : fields) {
    if (!list.empty()) list += ',';
    list += f;
  }
  return {"-compose", list};
}

TMailHandOff SendMailXdg(const TMailRequest& request, IProcessStarter& starter,
                         std::string_view pathList, std::string& error) {
  error.clear();
  const std::string program = FindProgram(kXdgEmail, pathList);
  if (program.empty()) return TMailHandOff::mhNoProgram;
  try {
    starter.StartDetached(program, XdgEmailArgs(request));
  } catch (const EZEMailError& e) {
    error = e.what();
    return TMailHandOff::mhNotStarted;
  }
  return TMailHandOff::mhStarted;
}

void SendMailClient(const TMailRequest& request, IProcessStarter& starter,
                    std::string_view pathList) {
  const std::string program = FindProgram(kMailClient, pathList);
  if (program.empty()) {
    throw EZEMailError("The mail program \"" + std::string(kMailClient) +
                       "\" was not found on the search path.");
  }
  starter.StartDetached(program, MailClientArgs(request));
}

}  // namespace zet
