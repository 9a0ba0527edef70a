// The main window's command table, tool bar, pop-up menu and status bar layout as data,
// so the window layer builds them and tests check them without a window.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zet {

struct TActionDef {
  std::string_view name;
  std::string_view caption;  // shown until a language file replaces it
  std::string_view hint;
  std::string_view shortcut;  // portable key text ("Ctrl+Q", "Left"); empty for none
  int iconIndex;              // index in the 24 x 24 icon list; -1 for none
  std::string_view iconName;
  bool enabled;  // at start
};

inline constexpr std::array<TActionDef, 20> kActions = {{
    {"actClose", "_Beenden", "_schließt das Programmfenster", "Ctrl+Q", 0,
     "ic_power_settings_new_black_24dp_1x", true},
    {"actOpen", "_Öffnen", "", "Ctrl+O", 24, "ic_create_black_24dp_1x", true},
    {"actOpenFolder", "_Ordner öffnen", "open folder", "Ctrl+F", 33, "ic_folder_open_black_24dp_1x",
     true},
    {"actCopy", "_Kopieren", "_kopiert das Bild in die Zwischenablage", "Ctrl+C", 29,
     "ic_content_copy_black_24dp_1x", false},
    {"actPaste", "_Einfügen",
     "_fügt ein Bild aus der Zwischenablage ein. Dabei wird das angezeigte Bild überschrieben",
     "Ctrl+V", 31, "ic_content_paste_black_24dp_1x", true},
    {"actMail", "_als Mail versenden", "", "Ctrl+M", 73, "ic_mail_black_24dp_1x", false},
    {"actFirst", "_Erstes Bild", "", "Home", 9, "ic_first_page_black_24dp_1x", false},
    {"actPrior", "-Voriges Bild", "", "Left", 10, "ic_chevron_left_black_24dp_1x", false},
    {"actNext", "_Nächstes Bild", "", "Right", 11, "ic_chevron_right_black_24dp_1x", false},
    {"actLast", "_Letztes Bild", "", "End", 12, "ic_last_page_black_24dp_1x", false},
    {"actGif", "_Gif abspielen", "", "Ctrl+G", 196, "ic_gif_black_24dp_1x", false},
    {"actZoom100", "_100%", "", "Ctrl+1", 75, "ic_image_black_24dp_1x", false},
    {"actShrink", "_Bild anpassen", "", "Ctrl+B", 199, "ic_aspect_ratio_black_24dp_1x", false},
    {"actRotate90R", "_90 Grad nach rechts", "", "R", 197,
     "ic_rotate_90_degrees_ccw1_black_24dp_1x", false},
    {"actUpdate", "_Update", "", "", 16, "ic_file_download_black_24dp_1x", true},
    {"actAbout", "_Über...", "", "Ctrl+I", 39, "ic_info_outline_black_24dp_1x", true},
    {"actSupportMail", "_Mail an Support", "", "", 74, "ic_mail_outline_black_24dp_1x", true},
    {"actHelp", "_QuickStart", "", "F1", 37, "ic_help_outline_black_24dp_1x", true},
    {"actSkinDir", "_Skin Directory", "", "", -1, "", true},
    {"actOLMail", "_OLMail", "OLM", "", -1, "", true},
}};

const TActionDef* FindActionDef(std::string_view name);

// Circular 30 x 30 tool bar buttons. Right-anchored ones keep their distance to the
// right edge of the designed top panel.
struct TToolButtonDef {
  std::string_view name;
  std::string_view action;
  int x;
  bool rightAnchored;
};

inline constexpr int kTopPanelHeight = 41;
// Client width the tool bar positions were laid out for.
inline constexpr int kDesignClientWidth = 970;

inline constexpr std::array<TToolButtonDef, 15> kToolButtons = {{
    {"btnOpen", "actOpen", 4, false},
    {"btnOpenFolder", "actOpenFolder", 40, false},
    {"btnCopy", "actCopy", 76, false},
    {"btnPaste", "actPaste", 112, false},
    {"btnMail", "actMail", 148, false},
    {"btnFirst", "actFirst", 184, false},
    {"btnPrior", "actPrior", 220, false},
    {"btnNext", "actNext", 256, false},
    {"btnLast", "actLast", 292, false},
    {"btnGif", "actGif", 328, false},
    {"btnSupportMail", "actSupportMail", 787, true},
    {"btnUpdate", "actUpdate", 823, true},
    {"btnAbout", "actAbout", 859, true},
    {"btnHelp", "actHelp", 895, true},
    {"btnClose", "actClose", 931, true},
}};

// The right-anchored controls between the two button groups.
struct TTopControlDef {
  std::string_view name;
  int x;
  int width;
};
inline constexpr std::array<TTopControlDef, 3> kTopControls = {{
    {"scbLang", 364, 78},
    {"strbZoom", 448, 160},
    {"sSkinSelector1", 614, 162},
}};

// Pop-up menu of the image view; an empty action is a separator.
struct TMenuItemDef {
  std::string_view name;
  std::string_view action;
};

inline constexpr std::array<TMenuItemDef, 24> kPopupMenu = {{
    {"miOpen1", "actOpen"},
    {"miOpenFolder1", "actOpenFolder"},
    {"N1", ""},
    {"miCopy1", "actCopy"},
    {"miPaste1", "actPaste"},
    {"N2", ""},
    {"miMail1", "actMail"},
    {"miZoom1001", "actZoom100"},
    {"miShrink1", "actShrink"},
    {"miRotate90R1", "actRotate90R"},
    {"miFirst1", "actFirst"},
    {"miPrior1", "actPrior"},
    {"miNext1", "actNext"},
    {"miLast1", "actLast"},
    {"miGif1", "actGif"},
    {"N3", ""},
    {"miSkinDir1", "actSkinDir"},
    {"miOLMail1", "actOLMail"},
    {"miHelp1", "actHelp"},
    {"miAbout1", "actAbout"},
    {"miUpdate1", "actUpdate"},
    {"miSupportMail1", "actSupportMail"},
    {"N4", ""},
    {"miClose1", "actClose"},
}};

inline constexpr std::array<int, 6> kStatusPanelWidths = {70, 160, 80, 120, 75, 50};
inline constexpr std::string_view kStatusFreeware = "Freeware";

// Glyph names to try in the icon font for an icon list name, best first:
// "ic_folder_open_black_24dp_1x" gives "folder_open"; a copy number that the list added
// ("..._ccw1") is tried without as well.
std::vector<std::string> IconGlyphCandidates(std::string_view iconName);

}  // namespace zet
