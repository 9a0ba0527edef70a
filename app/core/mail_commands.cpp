// The main window's mail commands: the shown file as an attachment, and a message to
// support.
#include <exception>

#include "app/core/lang.h"
#include "app/core/main_form.h"
#include "app/core/messages.h"

namespace zet {

void TfMainZET::SendMail(const TMailRequest& request) {
  // A window without a way to start programs (a headless one) has no mail.
  if (!ports_.processes) throw EZEMailError("This window cannot start a mail program.");
  if (bOLMail) {
    SendMailClient(request, *ports_.processes, pathList);
    return;
  }
  std::string error;
  const TMailHandOff result = SendMailXdg(request, *ports_.processes, pathList, error);
  if (result == TMailHandOff::mhStarted) return;
  // No box here, as with a mail system that is not set up; the status bar says why, in
  // English when the language file has no text for it.
  std::string text;
  if (result == TMailHandOff::mhNoProgram) {
    text = LangMessage("MsgMailNoProgram", sLangFile);
    if (text.empty()) text = "Mail: xdg-email was not found (package xdg-utils).";
  } else {
    text = LangMessage("MsgMailNotStarted", sLangFile);
    if (text.empty()) text = "Mail: the mail program could not be started.";
    text += " " + error;
  }
  ports_.statusBar->ShowMessage(text);
}

void TfMainZET::actMailExecute() {
  TMailRequest request;
  // The file loaded last; a paste does not change it.
  request.attachments = {View().IO().Params.FileName};
  try {
    SendMail(request);
  } catch (const std::exception& e) {
    ShowFuncError("actMailExecute", LangMessage("MsgErrorGeneral", sLangFile) + "\r\n" + e.what());
  }
}

void TfMainZET::actSupportMailExecute() {
  TMailRequest request;
  request.subject = kSupportMailSubject;
  request.recipients = {std::string(kSupportMailAddress)};
  // Errors reach the caller's default error box.
  SendMail(request);
}

}  // namespace zet
