// The open dialog OpenZetDialog1: the filter list comes from the format registry at each
// Execute, and a preview pane shows the chosen file as our loader reads it.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "app/core/components.h"
#include "app/core/main_form.h"

class QFileDialog;
class QLabel;

namespace zet::platform {

class TQtOpenDialog : public TComponent, public IOpenDialog {
 public:
  // langFile tells the language of the first two filter rows.
  TQtOpenDialog(QWidget* parent, std::function<std::string()> langFile);
  void SetInitialDir(const std::string& dir) override { initialDir_ = dir; }
  bool Execute() override;
  std::string FileName() const override { return fileName_; }

  // Side of the preview pane in pixels.
  static constexpr int kPreviewSize = 200;
  // The preview for a file: the picture fitted into the pane, and a line about it.
  static void MakePreview(const std::string& file, QLabel* picture, QLabel* info);

 private:
  QPointer<QWidget> parent_;
  std::function<std::string()> langFile_;
  std::string initialDir_;
  std::string fileName_;
};

}  // namespace zet::platform
