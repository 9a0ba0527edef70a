/*
 * Translates forms and looks up single messages from a language file read as a profile.
 * TranslateForm walks a form's components and then the form itself, reads each one's section,
 * checks its Kind against the class named in kKinds, and passes the component with a
 * TSectionReader to Apply. Apply sets captions, hints, items or columns depending on the Kind.
 * Both public functions show errors in an error box only when asked, and TranslateForm also
 * returns them as text.
 */
#include "app/core/lang.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <vector>

#include "app/core/common_func.h"
#include "app/core/messages.h"
#include "app/core/profile_file.h"
#include "app/core/screen.h"

namespace zet {
namespace {

// Used by both public functions when the id is blank, the file name is empty or the file does not
// exist; the same text covers all three cases.
constexpr std::string_view kBadParams = "FEHLER: ungültige Parameter bei Suche nach Message";

struct TKindRow {
  int kind;
  std::string_view className;
};

// Maps each Kind number of a language file to the class the target component must have. Kinds 2
// and 29 share a class, and numbers without a row, such as 24, count as unknown.
constexpr TKindRow kKinds[] = {
    {1, "TsLabel"},        {2, "TsEdit"},
    {3, "TsPanel"},        {4, "TsButton"},
    {5, "TsCheckBox"},     {6, "TsRadioButton"},
    {7, "TsGroupBox"},     {8, "TsRadioGroup"},
    {9, "TMenuItem"},      {10, "TAction"},
    {11, "TForm"},         {12, "TFrame"},
    {13, "TsMemo"},        {14, "TsComboBox"},
    {15, "TsListBox"},     {16, "TsCheckListBox"},
    {17, "TsPageControl"}, {18, "TsTabSheet"},
    {19, "TsListView"},    {20, "TsBitBtn"},
    {21, "TsSpinEdit"},    {22, "TsDecimalSpinEdit"},
    {23, "TsOpenDialog"},  {25, "TsDirectoryEdit"},
    {26, "TsTrackBar"},    {27, "TsSpeedButton"},
    {28, "TsTitleBar"},    {29, "TsEdit"},
    {30, "TsSlider"},      {34, "TsPathDialog"},
    {35, "TsColorBox"},    {36, "TStringGrid"},
    {37, "TsColorSelect"}, {38, "TsFontComboBox"},
    {39, "TsWebLabel"},    {43, "TsRollOutPanel"},
};

// Keeps references to both the file and the section name, so both must outlive the reader; in
// TranslateForm they are locals of the enclosing scope.
class TSectionReader {
 public:
  TSectionReader(const TProfileFile& file, const std::string& section)
      : file_(file), section_(section) {}

  std::string S(std::string_view key, std::string_view def = "") const {
    return file_.ReadString(section_, key, def);
  }
  int I(std::string_view key, int def) const { return file_.ReadInteger(section_, key, def); }
  // prefix + "1" up to prefix + count.
  std::vector<std::string> Numbered(std::string_view prefix, int count) const {
    std::vector<std::string> values;
    // Missing keys come back as the default "", so the vector holds exactly min(count,
    // kMaxNumberedKeys) entries; a count of zero or less gives an empty vector.
    count = std::min(count, kMaxNumberedKeys);
    for (int i = 1; i <= count; ++i) values.push_back(S(std::string(prefix) + std::to_string(i)));
    return values;
  }

 private:
  const TProfileFile& file_;
  const std::string& section_;
};

// New items, then the old selection or, when there was none, the file's ItemIndex.
void ReplaceItems(TComponent& c, const TSectionReader& r) {
  const int count = r.I("ItemCount", 0);
  // A missing or non-positive ItemCount leaves the current items and selection untouched.
  if (count <= 0) return;
  const int old = c.ItemIndex();
  c.SetItems(r.Numbered("Item", count));
  c.SetItemIndex(old >= 0 ? old : r.I("ItemIndex", -1));
}

void CaptionAndHint(TComponent& c, const TSectionReader& r, std::string_view hintKey = "HINT") {
  c.SetCaption(r.S("Caption"));
  c.SetHint(r.S(hintKey));
}

// Each Kind reads its own set of keys, and their spelling differs between kinds (HINT or Hint,
// BoundLabel or BoundLabelCaption, Row or ROW), so files must match it exactly. Kinds without a
// case change nothing.
void Apply(int kind, TComponent& c, const TSectionReader& r) {
  switch (kind) {
    case 1: {
      const int count = r.I("CaptionCount", 1);
      if (count < 2) {
        c.SetCaption(r.S("Caption"));
      } else {
        // With CaptionCount 3 the caption becomes Caption1, Caption2 and Caption3 joined by CRLF,
        // e.g. "a\r\nb\r\nc"; lines[0] exists because count is at least 2 here.
        const std::vector<std::string> lines = r.Numbered("Caption", count);
        std::string caption = lines[0];
        for (size_t i = 1; i < lines.size(); ++i) caption += "\r\n" + lines[i];
        c.SetCaption(caption);
      }
      c.SetHint(r.S("HINT"));
      break;
    }
    case 2:
    case 29: {
      const std::string text = r.S("Text");
      // A blank Text keeps the edit's current text instead of clearing it.
      if (!Trim(text).empty()) c.SetText(text);
      c.SetHint(r.S("HINT"));
      c.SetBoundLabelCaption(r.S("BoundLabel"));
      break;
    }
    case 4:
    case 6:
    case 20:
      // Components with an action get the file's caption and hint only when no action is attached.
      if (!c.HasAction()) CaptionAndHint(c, r);
      break;
    case 27:
      if (!c.HasAction()) CaptionAndHint(c, r, "Hint");
      break;
    case 3:
    case 5:
    case 7:
    case 9:
    case 10:
    case 11:
    case 18:
      CaptionAndHint(c, r);
      break;
    case 8:
      CaptionAndHint(c, r);
      ReplaceItems(c, r);
      break;
    case 12:
    case 17:
      c.SetHint(r.S("HINT"));
      break;
    case 13: {
      c.SetHint(r.S("HINT"));
      const int rows = r.I("RowCount", 0);
      if (rows > 0) c.SetLines(r.Numbered("Row", rows));
      if (c.BoundLabelActive()) c.SetBoundLabelCaption(r.S("BoundLabel"));
      break;
    }
    case 14:
      c.SetHint(r.S("HINT"));
      ReplaceItems(c, r);
      if (c.BoundLabelActive()) c.SetBoundLabelCaption(r.S("BoundLabel"));
      break;
    case 15:
    case 16: {
      c.SetHint(r.S("HINT"));
      const int count = r.I("ItemCount", 0);
      if (count > 0) c.SetItems(r.Numbered("Item", count));
      if (kind == 15) c.SetBoundLabelCaption(r.S("BoundLabel"));
      break;
    }
    case 19: {
      const int cols = r.I("ColCount", 0);
      if (cols > 0) {
        const std::vector<std::string> captions = r.Numbered("COL", cols);
        for (size_t i = 0; i < captions.size(); ++i) {
          c.SetColumnCaption(static_cast<int>(i), captions[i]);
        }
      }
      const int rows = r.I("RowCount", 0);
      if (rows > 0) c.SetLines(r.Numbered("ROW", rows));
      c.SetBoundLabelCaption(r.S("BoundLabel"));
      break;
    }
    case 21:
    case 22:
      if (kind == 22) c.SetText(r.S("Text"));
      c.SetHint(r.S("HINT"));
      if (c.BoundLabelActive()) c.SetBoundLabelCaption(r.S("BoundLabelCaption"));
      break;
    case 23:
    case 34:
      c.SetCaption(r.S("Caption"));
      break;
    case 25:
      c.SetDialogText(r.S("DialogText"));
      c.SetHint(r.S("Hint"));
      break;
    case 26:
      c.SetHint(r.S("Hint"));
      break;
    case 28: {
      const int count = std::min(r.I("ItemCount", 0), kMaxNumberedKeys);
      for (int n = 1; n <= count; ++n) {
        const std::string caption = r.S("ItemCaption" + std::to_string(n));
        const std::string hint = r.S("ItemHint" + std::to_string(n));
        // Keys count from 1 but title bar items from 0, so ItemCaption1 goes to item 0; an empty
        // value leaves that caption or hint as it was.
        if (!caption.empty()) c.SetTitleItemCaption(n - 1, caption);
        if (!hint.empty()) c.SetTitleItemHint(n - 1, hint);
      }
      break;
    }
    case 30: {
      c.SetCaption(r.S("Caption"));
      c.SetCaptionOff(r.S("CaptionOff", "Off"));
      c.SetCaptionOn(r.S("CaptionOn", "On"));
      c.SetHint(r.S("HINT"));
      if (c.BoundLabelActive()) c.SetBoundLabelCaption(r.S("BoundLabel"));
      c.Refresh();
      // Switching the state there and back makes the slider repaint its new captions.
      const bool state = c.Checked();
      c.SetChecked(!state);
      Screen().ProcessMessages();
      Screen().Sleep(20);
      c.SetChecked(state);
      break;
    }
    case 35:
    case 38:
      c.SetBoundLabelCaption(r.S("BoundLabel"));
      break;
    case 36: {
      const int cols = r.I("ColCount", 0);
      if (cols > 0) {
        const std::vector<std::string> captions = r.Numbered("COL", cols);
        // Column captions go into row 0 of the grid, column i taking key COL(i+1).
        for (size_t i = 0; i < captions.size(); ++i) c.SetCell(static_cast<int>(i), 0, captions[i]);
      }
      break;
    }
    case 37:
      c.SetCaption(r.S("Caption"));
      break;
    case 39:
      CaptionAndHint(c, r, "Hint");
      c.SetUrl(r.S("URL"));
      break;
    case 43:
      CaptionAndHint(c, r, "Hint");
      break;
    default:
      break;
  }
}

}  // namespace

std::string_view KindClassName(int kind) {
  for (const TKindRow& row : kKinds) {
    if (row.kind == kind) return row.className;
  }
  return {};
}

std::string LangMessage(std::string_view id, const std::string& langFile, bool showErrors) {
  std::string text;
  std::string error;
  if (!Trim(id).empty() && !langFile.empty() && FileExists(langFile)) {
    try {
      text = TProfileFile(langFile).ReadString("MESSAGES", id, "");
    } catch (const std::exception& e) {
      // Any read failure leaves text empty, so the caller gets "" both for a missing key and for
      // an unreadable file.
      error = std::string("FEHLER: \r\n") + e.what();
    }
  } else {
    error = kBadParams;
  }
  if (showErrors && !error.empty()) ShowError(error);
  return text;
}

void TranslateForm(TForm* form, const std::string& langFile, bool showErrors,
                   std::string& errorText) {
  errorText.clear();
  if (form && !langFile.empty() && FileExists(langFile)) {
    const TCursor saved = Screen().Cursor();
    Screen().SetCursor(TCursor::crHourGlass);
    try {
      const TProfileFile file(langFile);
      const int count = form->ComponentCount();
      // Runs one step past the last component: index count stands for the form itself, whose
      // section is the form name alone, while components use FormName.ComponentName.
      for (int i = 0; i <= count; ++i) {
        TComponent* target = i < count ? form->Components(i) : form;
        const std::string section = i < count ? form->Name() + "." + target->Name() : form->Name();
        // Components without a section are left as they are, with no error.
        if (!file.SectionExists(section)) continue;
        const TSectionReader reader(file, section);
        const int kind = reader.I("Kind", 0);
        const std::string_view cls = KindClassName(kind);
        if (cls.empty()) {
          // Told at once, whatever the caller asked for: the file itself is wrong.
          ShowError(section + " not found");
          if (!errorText.empty()) errorText += "\r\n";
          errorText += section + " not found";
          continue;
        }
        // Kind 11 always applies to the form, whichever component the section was named after.
        if (kind == 11) target = form;
        // A class mismatch aborts the whole translation: the throw is caught below, which ends the
        // loop and replaces any not-found lines already in errorText.
        if (target->ClassName() != cls) {
          throw std::runtime_error("Invalid class typecast: " + section + " is a " +
                                   target->ClassName() + ", not a " + std::string(cls));
        }
        Apply(kind, *target, reader);
      }
    } catch (const std::exception& e) {
      errorText = std::string("FEHLER: \r\n") + e.what();
    }
    // Reached after a caught std::exception too, since that catch ends normally.
    Screen().SetCursor(saved);
  } else {
    errorText = kBadParams;
  }
  if (showErrors && !errorText.empty()) ShowError(errorText);
  Screen().ProcessMessages();
}

}  // namespace zet
