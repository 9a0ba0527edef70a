// A small component model: a form and its components by index, each with a Name, a class
// name and the properties that language files set. The base class keeps the values
// itself, so translation runs and is tested without a window; the window layer derives
// from it and passes the values on to its widgets.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zet {

class TComponent {
 public:
  TComponent(std::string name, std::string className)
      : name_(std::move(name)), className_(std::move(className)) {}
  virtual ~TComponent() = default;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& ClassName() const { return className_; }

  // Bound to an action, whose own section then supplies caption and hint.
  virtual bool HasAction() const { return hasAction_; }
  void SetHasAction(bool value) { hasAction_ = value; }

  virtual std::string Caption() const { return caption_; }
  virtual void SetCaption(const std::string& value) { caption_ = value; }
  virtual std::string Hint() const { return hint_; }
  virtual void SetHint(const std::string& value) { hint_ = value; }
  virtual std::string Text() const { return text_; }
  virtual void SetText(const std::string& value) { text_ = value; }

  virtual bool BoundLabelActive() const { return boundLabelActive_; }
  void SetBoundLabelActive(bool value) { boundLabelActive_ = value; }
  virtual std::string BoundLabelCaption() const { return boundLabel_; }
  virtual void SetBoundLabelCaption(const std::string& value) { boundLabel_ = value; }

  virtual std::vector<std::string> Items() const { return items_; }
  virtual void SetItems(const std::vector<std::string>& items) { items_ = items; }
  // -1: nothing selected. Out-of-range values select nothing.
  virtual int ItemIndex() const { return itemIndex_; }
  virtual void SetItemIndex(int index);

  virtual std::vector<std::string> Lines() const { return lines_; }
  virtual void SetLines(const std::vector<std::string>& lines) { lines_ = lines; }

  // Columns and title items exist as the form designs them; addressing one beyond them
  // raises std::out_of_range.
  virtual std::vector<std::string> Columns() const { return columns_; }
  void SetColumns(std::vector<std::string> columns) { columns_ = std::move(columns); }
  virtual void SetColumnCaption(int index, const std::string& value);
  virtual void SetCell(int col, int row, const std::string& value);
  std::string Cell(int col, int row) const;

  virtual void SetDialogText(const std::string& value) { dialogText_ = value; }
  std::string DialogText() const { return dialogText_; }
  virtual void SetUrl(const std::string& value) { url_ = value; }
  std::string Url() const { return url_; }
  virtual void SetCaptionOff(const std::string& value) { captionOff_ = value; }
  std::string CaptionOff() const { return captionOff_; }
  virtual void SetCaptionOn(const std::string& value) { captionOn_ = value; }
  std::string CaptionOn() const { return captionOn_; }
  // The on/off state of a slider.
  virtual bool Checked() const { return checked_; }
  virtual void SetChecked(bool value) { checked_ = value; }
  virtual void Refresh() {}

  struct TTitleItem {
    std::string caption;
    std::string hint;
  };
  std::vector<TTitleItem>& TitleItems() { return titleItems_; }
  virtual void SetTitleItemCaption(int index, const std::string& value);
  virtual void SetTitleItemHint(int index, const std::string& value);

 private:
  std::string name_;
  std::string className_;
  bool hasAction_ = false;
  std::string caption_;
  std::string hint_;
  std::string text_;
  bool boundLabelActive_ = false;
  std::string boundLabel_;
  std::vector<std::string> items_;
  int itemIndex_ = -1;
  std::vector<std::string> lines_;
  std::vector<std::string> columns_;
  std::vector<std::vector<std::string>> cells_;
  std::string dialogText_;
  std::string url_;
  std::string captionOff_ = "Off";
  std::string captionOn_ = "On";
  bool checked_ = false;
  std::vector<TTitleItem> titleItems_;
};

// A form: itself a component (its sections are named after it alone) and the owner of
// an ordered list of components.
class TForm : public TComponent {
 public:
  explicit TForm(std::string name) : TComponent(std::move(name), "TForm") {}

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(index); }
  TComponent* FindComponent(std::string_view name) const;

  // Adds a component that somebody else owns.
  void AddComponent(TComponent* component) { components_.push_back(component); }
  // Adds and owns a component.
  template <typename T>
  T* Own(std::unique_ptr<T> component) {
    T* raw = component.get();
    owned_.push_back(std::move(component));
    components_.push_back(raw);
    return raw;
  }

 private:
  std::vector<TComponent*> components_;
  std::vector<std::unique_ptr<TComponent>> owned_;
};

}  // namespace zet
