// Skins as Qt style sheets: three built in, plus every *.qss in the skin folder. The
// manager applies the current one to the whole application.
#pragma once

#include <QColor>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <string>
#include <vector>

#include "app/core/main_form.h"

namespace zet::platform {

struct TSkin {
  QString name;
  QString fileName;  // empty for a built-in skin
};

// The built-in skins' names, the default first.
std::vector<QString> BuiltInSkinNames();

class TQtSkinManager : public QObject, public ISkinManager {
  Q_OBJECT

 public:
  std::string SkinDirectory() const override { return dir_; }
  void SetSkinDirectory(const std::string& dir) override;
  std::string SkinName() const override { return name_; }
  void SetSkinName(const std::string& name) override;
  void SetActive(bool active) override;
  bool Active() const { return active_; }

  // Built-in skins, then the folder's in name order.
  const std::vector<TSkin>& Skins() const { return skins_; }
  // The style sheet of a skin; the default skin's for a name that is not there.
  QString StyleSheet(const QString& name) const;
  // The colour that icons take on the current skin.
  QColor IconColour() const;
  // A small picture of a sample panel in the skin.
  QPixmap Preview(const QString& name, const QSize& size) const;

 signals:
  void SkinListChanged();
  void SkinChanged();

 private:
  void Scan();
  void Apply();

  std::string dir_;
  std::string name_ = std::string(kDefaultSkinName);
  bool active_ = false;
  std::vector<TSkin> skins_ = Builtins();
  QString applied_;

  static std::vector<TSkin> Builtins();
};

}  // namespace zet::platform
