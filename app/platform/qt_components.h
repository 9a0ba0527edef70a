// Components of the main window's model over the Qt widgets that play their roles, so
// that language files reach the real window.
#pragma once

#include <QAction>
#include <QComboBox>
#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "app/core/components.h"
#include "app/core/main_form.h"

namespace zet::platform {

// TAction: caption is the action's text, hint its tool tip and status tip.
class TQtAction : public TComponent {
 public:
  explicit TQtAction(QAction* action);
  std::string Caption() const override;
  void SetCaption(const std::string& value) override;
  void SetHint(const std::string& value) override;
  QAction* Action() const { return action_; }

 private:
  QPointer<QAction> action_;
};

// TMenuItem: an entry of a menu. Bound to an action it follows the action's caption,
// hint, icon, shortcut and enabled state, and runs the action when chosen; its own
// section may still set its caption and hint.
class TQtMenuItem : public TComponent {
 public:
  TQtMenuItem(QAction* item, QAction* action);
  ~TQtMenuItem() override;
  std::string Caption() const override;
  void SetCaption(const std::string& value) override;
  void SetHint(const std::string& value) override;
  QAction* Item() const { return item_; }

 private:
  void Follow();
  QPointer<QAction> item_;
  QPointer<QAction> action_;
  QMetaObject::Connection changed_;
  QMetaObject::Connection triggered_;
};

// Any widget whose only translatable property is its tool tip (track bar, panel) or that
// no kind addresses (tool buttons, status bar, image view): caption is kept, hint is the
// tool tip.
class TQtWidget : public TComponent {
 public:
  TQtWidget(QWidget* widget, std::string className);
  void SetHint(const std::string& value) override;

 private:
  QPointer<QWidget> widget_;
};

// TsComboBox over a QComboBox; also the language box the core fills.
class TQtComboBox : public TComponent, public IComboBox {
 public:
  explicit TQtComboBox(QComboBox* box);
  void SetHint(const std::string& value) override;
  std::vector<std::string> Items() const override;
  void SetItems(const std::vector<std::string>& items) override;
  int ItemIndex() const override;
  void SetItemIndex(int index) override;
  void Clear() override;
  void Add(const std::string& text) override;

 private:
  QPointer<QComboBox> box_;
};

// TsPathDialog: a folder chooser that may create the folder.
class TQtPathDialog : public TComponent, public IPathDialog {
 public:
  TQtPathDialog(std::string name, QWidget* parent);
  std::string Caption() const override { return TComponent::Caption(); }
  void SetCaption(const std::string& value) override { TComponent::SetCaption(value); }
  bool Execute(std::string& path) override;

 private:
  QPointer<QWidget> parent_;
};

}  // namespace zet::platform
