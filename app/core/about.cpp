/*
 * Builds the contents of the about window: version and description texts, the logos, the
 * translations panel and the credits list. TfAbout creates its components and sets their design
 * texts in the constructor, and its FormCreate resets the per-show values. TfAboutZET::FormCreate
 * then fills them in order from the language file and the TAboutContext. The credits come from
 * DevelopmentCredit, the toolkit row and LibraryCredits. A double click on a row opens that row's
 * address through the shell.
 */
#include "app/core/about.h"

#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <charls/charls.h>
#include <curl/curl.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <openjpeg.h>
#include <png.h>
#include <zlib.h>

#include <exception>
#include <utility>

#include "app/core/common_func.h"
#include "app/core/lang.h"
#include "app/core/messages.h"
#include "app/core/str_util.h"
#include "codecs/libraries.h"
#include "loader/io.h"

namespace zet {
namespace {

// The libraries this build links, in the order the credits show them. A library joins
// the list with its row here.
struct TLibraryRow {
  std::string_view name;
  std::string_view address;
  // Each library reports its version at run time through this function. The entries are
  // captureless lambdas, which convert to the plain function pointer, so the table can stay
  // constexpr.
  std::string (*version)();
};

constexpr TLibraryRow kLibraries[] = {
    {"libjpeg-turbo", "https://libjpeg-turbo.org/",
     [] {
       // The number packs major, minor and patch as three decimal groups. For example, 3000001
       // splits into 3, then 3000001 / 1000 % 1000 = 0, then 1, giving "3.0.1".
       const int v = LIBJPEG_TURBO_VERSION_NUMBER;
       return std::to_string(v / 1000000) + "." + std::to_string(v / 1000 % 1000) + "." +
              std::to_string(v % 1000);
     }},
    {"libpng", "http://www.libpng.org/pub/png/libpng.html",
     [] { return std::string(png_get_libpng_ver(nullptr)); }},
    {"zlib", "https://zlib.net/", [] { return std::string(zlibVersion()); }},
    {"Little CMS", "https://www.littlecms.com/",
     [] {
       // The encoded version is read as thousands and then the next two digits. For example, 2160
       // gives 2160 / 1000 = 2 and 2160 / 10 % 100 = 16, so "2.16".
       const int v = cmsGetEncodedCMMversion();
       return std::to_string(v / 1000) + "." + std::to_string(v / 10 % 100);
     }},
    {"OpenJPEG", "https://www.openjpeg.org/", [] { return std::string(opj_version()); }},
    {"CharLS", "https://github.com/team-charls/charls",
     [] { return std::string(charls_get_version_string()); }},
    {"libcurl", "https://curl.se/libcurl/",
     [] { return std::string(curl_version_info(CURLVERSION_NOW)->version); }},
};

// Loads a logo beside the program through our own loader; false when it is missing or
// cannot be read.
bool LoadLogo(const std::string& path, TZEBitmap& bitmap) {
  // FileExists accepts only a regular file, so a missing logo or a folder of that name gives false
  // without the loader ever being called.
  if (!FileExists(path)) return false;
  // Sets the origin before loading, so the bitmap is read with its first row at the top.
  bitmap.SetOrigin(zeboTOPLEFT);
  TZetIO io(&bitmap);
  try {
    // A read that succeeds but leaves the bitmap empty also counts as failure. Any std::exception
    // from the loader is turned into false as well, so a broken logo only hides the view.
    return io.LoadFromFile(path, true) && !bitmap.IsEmpty();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

TCreditRow DevelopmentCredit() {
#if defined(__clang__)
  // Clang is tested first because it also defines __GNUC__; the GNU branch is reached only by
  // other compilers that define it.
  return {"Clang " __clang_version__, "https://clang.llvm.org/", ""};
#elif defined(__GNUC__)
  return {"GNU C++ " __VERSION__, "https://gcc.gnu.org/", ""};
#else
  return {"C++ compiler", "", ""};
#endif
}

std::vector<TCreditRow> LibraryCredits() {
  std::vector<TCreditRow> rows;
  // The fixed rows come in table order with "name version" as the caption and an empty mark. They
  // are followed by whatever LinkedCodecLibraries returns.
  for (const TLibraryRow& lib : kLibraries)
    rows.push_back({std::string(lib.name) + " " + lib.version(), std::string(lib.address), ""});
  // The platform codec libraries follow, those this build has.
  for (const TCodecLibrary& lib : LinkedCodecLibraries())
    rows.push_back({lib.name + " " + lib.version, lib.address, ""});
  return rows;
}

TfAbout::TfAbout(std::string name, std::string programDir, IShell& shell)
    : TForm(std::move(name)), shell_(shell), programDir_(std::move(programDir)) {
  // Own keeps each component alive for the life of the form and adds it to the component list, so
  // translation can find it by name. The returned raw pointers stay valid as long as the form
  // does.
  const auto add = [this](const char* n, const char* cls) {
    return Own(std::make_unique<TComponent>(n, cls));
  };
  slblVersion = add("slblVersion", "TsLabel");
  slblURL = add("slblURL", "TsLabel");
  swlblTrans = add("swlblTrans", "TsWebLabel");
  sbbtnHistory = add("sbbtnHistory", "TsBitBtn");
  sgbProgram = add("sgbProgram", "TsGroupBox");
  slblDescription = add("slblDescription", "TsLabel");
  sgbCompo = add("sgbCompo", "TsGroupBox");
  slvCompo = add("slvCompo", "TsListView");
  slblFWOS = add("slblFWOS", "TsLabel");
  slblFreeware = add("slblFreeware", "TsLabel");
  actAboutClose = add("actAboutClose", "TAction");
  spnTrans = add("spnTrans", "TsPanel");
  slblESC = add("slblESC", "TsLabel");
  smemTrans = add("smemTrans", "TsMemo");

  // Design texts.
  slblURL->SetCaption(std::string(kMakerAddressText));
  sbbtnHistory->SetCaption("_Komplette Programm-Historie anzeigen");
  sgbProgram->SetCaption("Programm");
  slvCompo->SetColumns({"Name", "Autor", "FW/OS"});
  slvCompo->SetHint("bei Doppelklick auf eine Zeile mit einer URL wird diese geöffnet");
  slblFWOS->SetCaption("FW/OS = Freeware / Open Source");
  slblFreeware->SetCaption("; * only for Freeware");
  actAboutClose->SetCaption("OK");
  slblESC->SetCaption("X ");
}

void TfAbout::FormCreate() {
  // Blanks these two captions on each create; the derived FormCreate fills them afterwards.
  slblVersion->SetCaption("");
  slblDescription->SetCaption("");
  // Logos are looked up as sDBPath + file name, so the trailing slash is needed here.
  sDBPath = WithTrailingSlash(programDir_);
}

// Returns false while the translations panel is shown, and hides it instead. The first OK or Esc
// press closes the panel and the second closes the window.
bool TfAbout::actAboutCloseExecute() {
  if (transVisible) {
    transVisible = false;
    return false;
  }
  return true;
}

void TfAbout::slblURLClick() {
  std::string address = slblURL->Caption();
  if (address.find("://") == std::string::npos) address = "https://" + address;
  shell_.Open(address);
}

void TfAbout::slvCompoDblClick(int row) {
  // Rejects -1 (nothing selected) and any row past the end of credits before the vector is
  // indexed.
  if (row < 0 || row >= static_cast<int>(credits.size())) return;
  // A failing open is not reported.
  if (!credits[row].address.empty()) shell_.Open(credits[row].address);
}

void TfAbout::sbbtnHistoryClick() {
  // The desktop's opener starts without knowing whether the file is there: a missing
  // history is a failure too.
  if (!FileExists(sHistory) || !shell_.Open(sHistory)) ShowError("Es ist ein Fehler aufgetreten");
}

void TfAbout::swlblTransClick() {
  // The translations link toggles the panel; slblESCClick and actAboutCloseExecute only ever hide
  // it.
  transVisible = !transVisible;
}

void TfAbout::slblESCClick() {
  transVisible = false;
}

TfAboutZET::TfAboutZET(std::string programDir, IShell& shell, TAboutContext context)
    : TfAbout("fAboutZET", std::move(programDir), shell), context_(std::move(context)) {}

void TfAboutZET::FormCreate() {
  const std::string& langFile = context_.sLangFile;
  // Every message is looked up in the context's language file.
  const auto msg = [&langFile](std::string_view id) { return LangMessage(id, langFile); };
  // 1, 2
  TfAbout::FormCreate();
  // The window caption is a fixed constant and does not come from the language file.
  SetCaption(std::string(kAboutCaption));
  // 3: name, version and licence.
  slblVersion->SetCaption(std::string(kAppTitle) + "\r\n" + std::string(kAboutVersion) + "\r\n" +
                          msg("MsgAboutLiz") + " (Build " + GetFileVersionText() + ")");
  // 4
  slblDescription->SetCaption(msg("MsgAboutCaption1") + "\r\n" + msg("MsgAboutCaption2") + "\r\n" +
                              msg("MsgAboutCaption3") + "\r\n" + msg("MsgAboutCaption4"));
  // 5
  logoVisible = LoadLogo(sDBPath + "OstrelZET.png", logo);
  makerLogoVisible = LoadLogo(sDBPath + "Ostrel_3_1.png", makerLogo);
  // 6
  if (!context_.sLang.empty() && FileExists(langFile)) {
    std::string error;
    // Runs only when a language is set and its file exists; any error text it reports is ignored.
    // Steps 8 and 11 come after it, so their message texts overwrite whatever it sets on those
    // components.
    TranslateForm(this, langFile, false, error);
  }
  // 7
  sHistory = WithTrailingSlash(context_.sPath) +
             (context_.sLang == "DE" ? "history_ostrel_zet_de.pdf" : "history_ostrel_zet_en.pdf");
  // 8
  sgbCompo->SetCaption(msg("MsgAboutThanks"));
  // Only the first two columns get translated; the third keeps its design caption.
  slvCompo->SetColumnCaption(0, msg("MsgAboutCompo1"));
  slvCompo->SetColumnCaption(1, msg("MsgAboutCompo2"));
  // 9
  credits.clear();
  // The list order is fixed: compiler, window toolkit from the context, then the libraries, and
  // finally the two icon rows. The first icon row carries kIconsMark in its FW/OS column.
  credits.push_back(DevelopmentCredit());
  credits.push_back(context_.toolkit);
  for (TCreditRow& row : LibraryCredits()) credits.push_back(std::move(row));
  credits.push_back({"Icons: Google", "https://fonts.google.com/icons", std::string(kIconsMark)});
  credits.push_back(
      {"Material Design icon font", "https://github.com/google/material-design-icons", ""});
  // 10
  smemTrans->SetLines({"Deutsch (Original)", "    OSTREL Software", "", msg("MsgAboutTrans1"), "",
                       "English", "    OSTREL Software", "", "Ελληνική (Greek)",
                       "    Ομάδα μετάφρασης του Zetview", ""});
  // 11
  swlblTrans->SetCaption(msg("MsgAboutTransLink"));
  // Hides the freeware note, which starts out visible in TfAbout.
  freewareVisible = false;
}

}  // namespace zet
