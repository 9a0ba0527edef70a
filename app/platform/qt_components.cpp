/*
 * Adapters that let the core's components drive Qt objects. Each one wraps a QAction, QComboBox or
 * QWidget behind a QPointer and takes its component name from the Qt object name. SetCaption and
 * SetHint first update the TComponent copy, then push the text to the Qt object.
 */
#include "app/platform/qt_components.h"

#include <QFileDialog>

#include "app/platform/qt_util.h"

namespace zet::platform {

TQtAction::TQtAction(QAction* action)
    : TComponent(S(action->objectName()), "TAction"), action_(action) {}

// Read back from the action, so it reports what Qt shows even when the text was set elsewhere.
std::string TQtAction::Caption() const {
  return S(action_->text());
}

void TQtAction::SetCaption(const std::string& value) {
  TComponent::SetCaption(value);
  action_->setText(Q(value));
}

void TQtAction::SetHint(const std::string& value) {
  TComponent::SetHint(value);
  action_->setToolTip(Q(value));
}

TQtMenuItem::TQtMenuItem(QAction* item, QAction* action)
    : TComponent(S(item->objectName()), "TMenuItem"), item_(item), action_(action) {
  // Without an action, the item is a plain entry that takes only its own caption and hint.
  if (!action_) return;
  SetHasAction(true);
  Follow();
  // Every change of the action is copied again, so a caption set on the item is overwritten by the
  // action's text at the action's next change.
  changed_ = QObject::connect(action_, &QAction::changed, item_, [this] { Follow(); });
  triggered_ = QObject::connect(item_, &QAction::triggered, action_, [this] {
    // Runs the action only while the action is enabled, even if the item itself is still enabled.
    if (action_ && action_->isEnabled()) action_->trigger();
  });
}

// The lambdas capture this, and their context objects may outlive the component, so both
// connections are cut here.
TQtMenuItem::~TQtMenuItem() {
  QObject::disconnect(changed_);
  QObject::disconnect(triggered_);
}

void TQtMenuItem::Follow() {
  // A QPointer becomes null once its Qt object is deleted.
  if (!item_ || !action_) return;
  item_->setText(action_->text());
  item_->setToolTip(action_->toolTip());
  item_->setIcon(action_->icon());
  item_->setShortcut(action_->shortcut());
  item_->setEnabled(action_->isEnabled());
  item_->setVisible(action_->isVisible());
}

std::string TQtMenuItem::Caption() const {
  return S(item_->text());
}

void TQtMenuItem::SetCaption(const std::string& value) {
  TComponent::SetCaption(value);
  item_->setText(Q(value));
}

void TQtMenuItem::SetHint(const std::string& value) {
  TComponent::SetHint(value);
  item_->setToolTip(Q(value));
}

TQtWidget::TQtWidget(QWidget* widget, std::string className)
    : TComponent(S(widget->objectName()), std::move(className)), widget_(widget) {}

void TQtWidget::SetHint(const std::string& value) {
  TComponent::SetHint(value);
  widget_->setToolTip(Q(value));
}

TQtComboBox::TQtComboBox(QComboBox* box)
    : TComponent(S(box->objectName()), "TsComboBox"), box_(box) {}

void TQtComboBox::SetHint(const std::string& value) {
  TComponent::SetHint(value);
  box_->setToolTip(Q(value));
}

std::vector<std::string> TQtComboBox::Items() const {
  std::vector<std::string> items;
  for (int i = 0; i < box_->count(); ++i) items.push_back(S(box_->itemText(i)));
  return items;
}

void TQtComboBox::SetItems(const std::vector<std::string>& items) {
  box_->clear();
  for (const std::string& s : items) box_->addItem(Q(s));
  // After a fill, no entry is selected; the core chooses one.
  box_->setCurrentIndex(-1);
}

int TQtComboBox::ItemIndex() const {
  return box_->currentIndex();
}

void TQtComboBox::SetItemIndex(int index) {
  // An out-of-range index clears the selection: index 3 in a three-item box gives -1.
  box_->setCurrentIndex(index >= 0 && index < box_->count() ? index : -1);
}

void TQtComboBox::Clear() {
  box_->clear();
}

void TQtComboBox::Add(const std::string& text) {
  const int keep = box_->currentIndex();
  box_->addItem(Q(text));
  // A drop-down list selects its first entry by itself; the core decides instead.
  box_->setCurrentIndex(keep);
}

TQtPathDialog::TQtPathDialog(std::string name, QWidget* parent)
    : TComponent(std::move(name), "TsPathDialog"), parent_(parent) {}

bool TQtPathDialog::Execute(std::string& path) {
  // The component's caption titles the dialog, and the given path is the starting folder.
  QFileDialog dialog(parent_, Q(TComponent::Caption()), Q(path));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  // path is written only when the dialog is accepted.
  path = S(dialog.selectedFiles().front());
  return true;
}

}  // namespace zet::platform
