// The about box: a generic information window (TfAbout) and the program's own filling
// of it (TfAboutZET). The components keep their texts here; the window layer draws them
// once the box has been filled and translated.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/core/components.h"
#include "app/core/main_form.h"
#include "imaging/bitmap.h"

namespace zet {

inline constexpr std::string_view kAboutCaption = "OSTREL Zetview - Info";
inline constexpr std::string_view kAboutVersion = "Version 2.2";
inline constexpr std::string_view kMakerAddressText = "www.ostrel.de";
inline constexpr std::string_view kIconsMark = "   X";

// One row of the credits list: name (with version), the maker's web address, and the
// FW/OS mark.
struct TCreditRow {
  std::string caption;
  std::string address;
  std::string mark;
};

// The compiler that built the program.
TCreditRow DevelopmentCredit();
// The libraries linked into this build, with the versions they report at run time.
std::vector<TCreditRow> LibraryCredits();

class TfAbout : public TForm {
 public:
  TfAbout(std::string name, std::string programDir, IShell& shell);

  void FormCreate();
  // OK and Esc: true when the window is to close (the translations panel was hidden).
  bool actAboutCloseExecute();
  void slblURLClick();
  // row: the selected row, -1 for none.
  void slvCompoDblClick(int row);
  void sbbtnHistoryClick();
  void swlblTransClick();
  void slblESCClick();

  std::string sDBPath;  // with a trailing "/"
  std::string sHistory;

  TComponent* slblVersion;
  TComponent* slblURL;
  TComponent* swlblTrans;
  TComponent* sbbtnHistory;
  TComponent* sgbProgram;
  TComponent* slblDescription;
  TComponent* sgbCompo;
  TComponent* slvCompo;  // columns Name, Autor, FW/OS
  TComponent* slblFWOS;
  TComponent* slblFreeware;
  TComponent* actAboutClose;
  TComponent* spnTrans;
  TComponent* slblESC;
  TComponent* smemTrans;

  std::vector<TCreditRow> credits;
  bool transVisible = false;
  bool freewareVisible = true;
  // The two logos as the loader read them; empty views are hidden.
  TZEBitmap logo;
  TZEBitmap makerLogo;
  bool logoVisible = true;
  bool makerLogoVisible = true;

 protected:
  IShell& shell_;

 private:
  std::string programDir_;
};

// What the box reads from the main window, and the window toolkit's credit row.
struct TAboutContext {
  std::string sLang;
  std::string sLangFile;
  std::string sPath;
  TCreditRow toolkit;
};

class TfAboutZET : public TfAbout {
 public:
  TfAboutZET(std::string programDir, IShell& shell, TAboutContext context);
  void FormCreate();

 private:
  TAboutContext context_;
};

}  // namespace zet
