#include "app/platform/app_services.h"

#include <QApplication>
#include <QCursor>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cctype>

#include "app/core/messages.h"
#include "app/platform/qt_util.h"

namespace zet::platform {

void InstallQtMessageSink() {
  SetMessageSink([](const TMessage& m) {
    QString text = Q(m.text);
    text.replace("\r\n", "\n");
    QMessageBox box(m.icon == TMsgIcon::miError ? QMessageBox::Critical : QMessageBox::Information,
                    Q(m.caption), text, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
  });
}

void TQtScreen::SetCursor(TCursor cursor) {
  cursor_ = cursor;
  // The screen cursor is one setting for the whole program, not a stack.
  while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
  switch (cursor) {
    case TCursor::crDefault:
      break;
    case TCursor::crHourGlass:
      QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
      break;
    case TCursor::crHandPoint:
      QGuiApplication::setOverrideCursor(QCursor(Qt::PointingHandCursor));
      break;
  }
}

void TQtScreen::ProcessMessages() {
  QCoreApplication::processEvents();
}

void TQtScreen::Beep() {
  QApplication::beep();
}

void TQtScreen::Sleep(int milliseconds) {
  QThread::msleep(static_cast<unsigned long>(milliseconds));
}

void TQtProcessStarter::StartDetached(const std::string& program,
                                      const std::vector<std::string>& args) {
  QProcess process;
  process.setProgram(Q(program));
  QStringList list;
  for (const std::string& a : args) list << Q(a);
  process.setArguments(list);
  // Not started when the program cannot be run; the error names it.
  if (!process.startDetached()) {
    throw EZEMailError("\"" + program + "\" could not be started: " + S(process.errorString()));
  }
}

bool TQtTranslations::Switch(const std::string& code) {
  // Dropping the old translator takes it off the application.
  translator_.reset();
  // The code comes from the settings file: only a plain language code names a file.
  if (code.empty() || code.size() > 8 || !std::all_of(code.begin(), code.end(), [](char c) {
        return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
      }))
    return false;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load("qtbase_" + Q(code).toLower(),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return false;
  QCoreApplication::installTranslator(translator.get());
  translator_ = std::move(translator);
  return true;
}

}  // namespace zet::platform
