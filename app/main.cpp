// Program entry: the application, its title, the main window, the icon list, the loop.
#include <QApplication>
#include <QIcon>
#include <clocale>
#include <string>
#include <vector>

#include "app/core/main_form.h"
#include "app/core/messages.h"
#include "app/core/program_files.h"
#include "app/core/screen.h"
#include "app/platform/app_services.h"
#include "app/platform/icons.h"
#include "app/platform/main_window.h"
#include "app/platform/qt_util.h"
#include "imaging/settings.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Folder lists sort by the user's collation. QApplication takes the locale from the
  // environment already; the order must not depend on that staying so.
  std::setlocale(LC_COLLATE, "");
  QApplication::setApplicationName("zetview");
  // The desktop entry and the icon theme name the program's window (and its icon on
  // Wayland, where windows carry no icon of their own).
  QGuiApplication::setDesktopFileName("zetview");
  QApplication::setWindowIcon(QIcon::fromTheme("zetview"));
  zet::SetApplicationTitle(std::string(zet::kAppTitle));
  zet::platform::InstallQtMessageSink();
  zet::platform::TQtScreen screen;
  zet::SetScreen(&screen);

  // Qt has taken its own options out of the arguments by now.
  std::vector<std::string> args;
  const QStringList arguments = QCoreApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) args.push_back(zet::platform::S(arguments[i]));

  int result = 0;
  {
    const zet::TProgramFiles files =
        zet::LocateProgramFiles(zet::platform::S(QCoreApplication::applicationDirPath()),
                                ZET_DATA_FROM_EXE, ZET_LIBRARY_FROM_EXE);
    // The raw plug-in lives in the program's library folder.
    zet::ZEGlobalSettings().RawPluginFolder = files.libraryDir;
    zet::platform::FMainZET window(files, args);
    zet::platform::TImg24Icons icons;
    window.SetIconList(&icons);
    window.show();
    result = QApplication::exec();
  }
  zet::SetScreen(nullptr);
  return result;
}
