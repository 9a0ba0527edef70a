// The image view zevMain: shows the bitmap its loader fills, scaled with the bicubic zoom
// filter; auto-shrink, zoom by wheel, pinch and track bar, pan, scroll bars, selection,
// transitions, right-angle rotation, the clipboard and dropped files.
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QImage>
#include <QRect>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "app/core/main_form.h"
#include "app/core/view_render.h"
#include "imaging/bitmap.h"
#include "loader/io.h"

class QGestureEvent;

namespace zet::platform {

class TZetView : public QAbstractScrollArea, public IImageView, public IDropTarget {
  Q_OBJECT

 public:
  explicit TZetView(QWidget* parent = nullptr);
  ~TZetView() override;

  TZEBitmap& Bitmap() { return bitmap_; }

  // IImageView
  void SetPanGesture(bool enabled) override;
  void SetZoomGesture(int minPercent, int maxPercent, bool enabled) override;
  TZetIO& IO() override { return io_; }
  int ClientWidth() const override;
  int ClientHeight() const override;
  double Zoom() const override;
  void SetZoom(double percent) override;
  bool AutoShrink() const override { return autoShrink_; }
  void SetAutoShrink(bool on) override;
  void Update() override;
  bool Selected() const override { return !selection_.isEmpty(); }
  void Deselect() override;
  void Clear() override;
  void FreeImage() override;
  void PrepareTransition() override;
  void RunTransition(TZetTransition effect, int milliseconds) override;
  void CopyToClipboard() override;
  bool PasteFromClipboard() override;
  void Rotate(double angle) override;
  // IDropTarget
  void SetActivateDropping(bool on) override;

  // The selection in picture pixels.
  QRect Selection() const { return selection_; }
  void SetSelection(const QRect& r);
  bool TransitionRunning() const { return transitionTimer_.isActive(); }
  bool Loading() const { return loading_; }
  // What the view shows now, as painted.
  QImage Frame();
  // Where picture pixel (0, 0) is drawn in the viewport.
  QPoint PictureOrigin() const;
  QSize ScaledPictureSize() const;
  const TViewRenderer& Renderer() const { return renderer_; }

  // The window's handlers for the view's events.
  std::function<void()> onMouseWheel;
  std::function<void(double&)> onZoomIn;
  std::function<void(double&)> onZoomOut;
  std::function<void()> onDblClick;
  std::function<void(const std::vector<std::string>&)> onDropFiles;
  // Load progress (percent) and its end.
  std::function<void(int)> onLoadProgress;
  std::function<void()> onLoadFinished;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void PictureChanged();
  void UpdateScrollBars();
  // Zooms to z keeping the picture point under anchor (viewport pixels) in place.
  void ZoomAt(double z, QPointF anchor);
  void ZoomStep(double factor, QPointF anchor);
  void PaintFrame(QImage& frame);
  bool HandleGesture(QGestureEvent* event);
  QPointF ToPicture(QPointF viewportPoint) const;

  TZEBitmap bitmap_;
  TZetIO io_;
  TViewRenderer renderer_;
  double zoom_ = 100;
  bool autoShrink_ = true;
  int gestureMin_ = 10, gestureMax_ = 500;
  bool panGesture_ = false, zoomGesture_ = false;
  bool dropping_ = false;
  bool loading_ = false;

  // The scaled picture (or the part in view), kept between repaints.
  QImage cache_;
  QRect cacheRect_;  // in scaled-picture pixels
  unsigned cacheGeneration_ = 0;
  double cacheZoom_ = 0;
  unsigned generation_ = 1;
  QImage frame_;  // the last painted frame, shown unchanged while a load runs

  QRect selection_;
  enum class TDrag { None, Pan, Select } drag_ = TDrag::None;
  QPoint dragStart_;
  QPoint dragScroll_;
  QPointF selectStart_;

  QImage transitionFrom_, transitionTo_;
  TZetTransition transitionEffect_ = zettExpandFromLeft;
  int transitionMs_ = 0;
  QElapsedTimer transitionClock_;
  QTimer transitionTimer_;
};

}  // namespace zet::platform
