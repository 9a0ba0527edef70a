/*
 * Opens a picture file through a Qt file dialog whose filter rows come from OpenDialogFilters and
 * whose added preview pane is redrawn by MakePreview each time the highlighted entry changes.
 * Execute builds a fresh dialog on every call and stores only an accepted path in fileName_.
 * MakePreview is static and touches only the two labels it is given, so it keeps no dialog state.
 */
#include "app/platform/open_dialog.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>
#include <exception>

#include "app/core/image_files.h"
#include "app/core/lang.h"
#include "app/core/view_render.h"
#include "app/platform/qt_util.h"
#include "loader/io.h"
#include "loader/registry.h"

namespace zet::platform {
namespace {

// An empty text from LangMessage gives the fallback, so a filter row never loses its description.
std::string Message(const char* id, const std::string& langFile, const char* fallback) {
  std::string text = LangMessage(id, langFile);
  return text.empty() ? fallback : text;
}

}  // namespace

TQtOpenDialog::TQtOpenDialog(QWidget* parent, std::function<std::string()> langFile)
    : TComponent("OpenZetDialog1", "TOpenZetDialog"),
      parent_(parent),
      langFile_(std::move(langFile)) {}

// Both labels are cleared first, so a folder, an empty path or a failed load leaves a blank pane
// instead of the previous file's preview.
void TQtOpenDialog::MakePreview(const std::string& file, QLabel* picture, QLabel* info) {
  picture->setPixmap(QPixmap());
  info->clear();
  if (file.empty() || !QFileInfo(Q(file)).isFile()) return;
  TZEBitmap bitmap;
  bitmap.SetOrigin(zeboTOPLEFT);
  TZetIO io(&bitmap);
  try {
    // Readers may decode a reduced size or an embedded thumbnail for a pane this small.
    io.Params.OptimizeLoadingParams(kPreviewSize, kPreviewSize, true);
    // Returns only when the load failed and nothing was decoded; a failed load that still filled
    // the bitmap is shown.
    if (!io.LoadFromFile(file, true) && bitmap.IsEmpty()) return;
  } catch (const std::exception&) {
    return;
  }
  if (bitmap.IsEmpty()) return;
  // A percentage that fits the longer side into the pane, capped at 100 so small pictures are not
  // enlarged: 800 x 400 gives min(25, 50) = 25, while 150 x 100 gives min(133, 200), which is
  // capped to 100.
  const double zoom = std::min(100.0, std::min(100.0 * kPreviewSize / bitmap.Width(),
                                               100.0 * kPreviewSize / bitmap.Height()));
  const int w = ScaledSize(bitmap.Width(), zoom), h = ScaledSize(bitmap.Height(), zoom);
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return;
  TViewRenderer renderer;
  // The renderer writes 32-bit pixels straight into the image buffer and steps rows by
  // bytesPerLine, because rows may be padded.
  renderer.Render(bitmap, zoom, 0, 0, reinterpret_cast<uint32_t*>(image.bits()), w, h,
                  image.bytesPerLine());
  picture->setPixmap(QPixmap::fromImage(image));
  // The original size from the file's parameters, not the possibly smaller size the optimized load
  // decoded.
  QString text = QString("%1 x %2").arg(io.Params.OriginalWidth).arg(io.Params.OriginalHeight);
  const std::string type = FileTypeStr(io.Params);
  if (!type.empty()) text += "\n" + Q(type);
  if (io.Params.ImageCount() > 1) text += QString("\n%1 \u00d7").arg(io.Params.ImageCount());
  info->setText(text);
}

bool TQtOpenDialog::Execute() {
  // The language is asked for at each call, so a language change reaches the next dialog's first
  // two rows.
  const std::string lang = langFile_ ? langFile_() : std::string();
  const auto rows = OpenDialogFilters(Message("MsgOpenAllImages", lang, "Allgemeine Bilddateien"),
                                      Message("MsgOpenAllFiles", lang, "Alle Dateien (*.*)"));
  QStringList filters;
  for (const TOpenFilter& row : rows) {
    // Qt reads the patterns from the last parentheses and hides them; "*" is every file.
    QString patterns = row.patterns == "*.*" ? QString("*") : Q(row.patterns).replace(';', ' ');
    filters << Q(row.description) + " (" + patterns + ")";
  }
  QFileDialog dialog(parent_, QString(), Q(initialDir_));
  dialog.setObjectName("OpenZetDialog1");
  // The preview pane goes into the dialog's own widget layout, which only Qt's own dialog has.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilters(filters);

  auto* pane = new QWidget(&dialog);
  pane->setObjectName("preview");
  auto* paneLayout = new QVBoxLayout(pane);
  auto* picture = new QLabel(pane);
  picture->setObjectName("previewPicture");
  picture->setFixedSize(kPreviewSize, kPreviewSize);
  picture->setAlignment(Qt::AlignCenter);
  picture->setFrameShape(QFrame::StyledPanel);
  auto* info = new QLabel(pane);
  info->setObjectName("previewInfo");
  info->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  paneLayout->addWidget(picture);
  paneLayout->addWidget(info, 1);
  // If the layout is not a grid, the pane is not shown; otherwise it takes a new rightmost column
  // that spans every row.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    grid->addWidget(pane, 0, grid->columnCount(), grid->rowCount(), 1);
  }
  QObject::connect(&dialog, &QFileDialog::currentChanged, pane,
                   [picture, info](const QString& path) { MakePreview(S(path), picture, info); });

  dialog.resize(920, 520);
  // On cancel, fileName_ keeps its earlier value; only the first selected file is taken.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  fileName_ = S(dialog.selectedFiles().front());
  return true;
}

}  // namespace zet::platform
