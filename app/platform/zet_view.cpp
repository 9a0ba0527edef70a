/*
 * Shows the bitmap that its loader fills inside a scroll area, drawing each frame from a cached
 * copy of the picture scaled by the renderer. The zoom is either the stored value or, under
 * auto-shrink, a fit-to-viewport value computed on demand. Scroll ranges, the picture origin and
 * the mapping from viewport to picture coordinates all derive from that zoom. Every change to
 * pixels goes through PictureChanged, which bumps a generation counter so the cache is rebuilt at
 * the next paint. A transition needs PrepareTransition to capture the old frame before the picture
 * changes, and RunTransition afterwards to capture the new frame and animate between them.
 */
#include "app/platform/zet_view.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QGestureEvent>
#include <QMimeData>
#include <QPainter>
#include <QPanGesture>
#include <QPinchGesture>
#include <QScrollBar>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "app/core/image_proc.h"
#include "imaging/format_ids.h"

namespace zet::platform {
namespace {

constexpr double kMinZoom = 1;
constexpr double kMaxZoom = 5000;
constexpr double kWheelStep = 1.2;  // per notch
// A scaled picture up to this many times the view's area is kept whole, so scrolling
// only moves it; larger ones are rendered for the part in view.
constexpr int64_t kKeepWholeFactor = 4;
constexpr int64_t kKeepWholeMaxPixels = 16 * 1024 * 1024;

// Converts to 32-bit ARGB so each scan line can be read as QRgb values, then writes three bytes
// per pixel, in blue, green, red order, into a 24-bit bitmap. Alpha goes into the bitmap's
// separate channel, and only when the source has one. If the allocation fails or a row is null, it
// returns before Changed is called.
void CopyToBitmap(const QImage& source, TZEBitmap& bitmap) {
  const QImage image = source.convertToFormat(QImage::Format_ARGB32);
  const int w = image.width(), h = image.height();
  // The old alpha channel is removed first, so an opaque source leaves the bitmap without one.
  bitmap.RemoveAlphaChannel();
  if (!bitmap.Allocate(w, h, ze24RGB)) return;
  TZEBitmap* alpha = image.hasAlphaChannel() ? bitmap.AlphaChannel() : nullptr;
  for (int y = 0; y < h; ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    uint8_t* out = bitmap.ScanLine(y);
    uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
    if (!out) return;
    for (int x = 0; x < w; ++x) {
      out[3 * x] = static_cast<uint8_t>(qBlue(in[x]));
      out[3 * x + 1] = static_cast<uint8_t>(qGreen(in[x]));
      out[3 * x + 2] = static_cast<uint8_t>(qRed(in[x]));
      if (a) a[x] = static_cast<uint8_t>(qAlpha(in[x]));
    }
  }
  // Alpha rows were written directly, so the channel is synced before the bitmap reports its
  // change.
  if (alpha) alpha->SyncFull();
  bitmap.Changed();
}

}  // namespace

TZetView::TZetView(QWidget* parent) : QAbstractScrollArea(parent), io_(&bitmap_) {
  setObjectName("zevMain");
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // paintEvent covers every viewport pixel, so Qt need not erase the background first.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  // Rows top row first: the renderer reads them as stored.
  bitmap_.SetOrigin(zeboTOPLEFT);

  // Progress below 100 marks a load as running. While it runs, paintEvent keeps showing the last
  // frame instead of the half-written bitmap.
  io_.OnProgress = [this](TZetIO&, int percent) {
    if (percent < 100) loading_ = true;
    if (onLoadProgress) onLoadProgress(percent);
  };
  io_.OnRefresh = [this] { PictureChanged(); };
  io_.OnFinishWork = [this](TZetIO&) {
    loading_ = false;
    if (onLoadFinished) onLoadFinished();
    // A failed load may have changed pixels without a refresh.
    PictureChanged();
  };

  // A 15 ms tick repaints the transition about 66 times a second. The first tick past the duration
  // stops the timer and drops both frames, so normal painting takes over.
  transitionTimer_.setInterval(15);
  connect(&transitionTimer_, &QTimer::timeout, this, [this] {
    if (transitionClock_.elapsed() >= transitionMs_) {
      transitionTimer_.stop();
      transitionFrom_ = transitionTo_ = QImage();
    }
    viewport()->update();
  });
}

// The loader's callbacks capture this. Clearing them means nothing running through io_ can call
// back into the view once its destruction has begun.
TZetView::~TZetView() {
  io_.OnProgress = nullptr;
  io_.OnRefresh = nullptr;
  io_.OnFinishWork = nullptr;
}

void TZetView::SetPanGesture(bool enabled) {
  panGesture_ = enabled;
  if (enabled) {
    viewport()->grabGesture(Qt::PanGesture);
  } else {
    viewport()->ungrabGesture(Qt::PanGesture);
  }
}

// The bounds are in percent and limit only pinch zoom; wheel zoom ignores them.
void TZetView::SetZoomGesture(int minPercent, int maxPercent, bool enabled) {
  gestureMin_ = minPercent;
  gestureMax_ = maxPercent;
  zoomGesture_ = enabled;
  if (enabled) {
    viewport()->grabGesture(Qt::PinchGesture);
  } else {
    viewport()->ungrabGesture(Qt::PinchGesture);
  }
}

int TZetView::ClientWidth() const {
  // maximumViewportSize ignores the scroll bars, so the fitted zoom does not depend on whether
  // they are currently shown.
  return maximumViewportSize().width();
}

int TZetView::ClientHeight() const {
  return maximumViewportSize().height();
}

double TZetView::Zoom() const {
  // Under auto-shrink the zoom is the largest that fits both sides, capped at 100 so small
  // pictures are never enlarged. For example, a 2000×1000 picture in an 800×600 client gives
  // min(40, 60) = 40 percent. The floor of 0.01 lies below kMinZoom, so a fitted zoom can be
  // smaller than any value SetZoom accepts.
  if (!autoShrink_ || bitmap_.IsEmpty()) return zoom_;
  const double fit =
      std::min(100.0 * ClientWidth() / bitmap_.Width(), 100.0 * ClientHeight() / bitmap_.Height());
  return std::clamp(fit, 0.01, 100.0);
}

void TZetView::SetZoom(double percent) {
  // Non-finite values are ignored and the rest are clamped to 1..5000. Under auto-shrink the
  // stored value does not show until auto-shrink is turned off.
  if (!std::isfinite(percent)) return;
  zoom_ = std::clamp(percent, kMinZoom, kMaxZoom);
  Update();
}

void TZetView::SetAutoShrink(bool on) {
  if (!on && autoShrink_) zoom_ = Zoom();  // the fitted zoom stays
  autoShrink_ = on;
  Update();
}

void TZetView::Update() {
  UpdateScrollBars();
  viewport()->update();
}

void TZetView::Deselect() {
  selection_ = QRect();
  viewport()->update();
}

void TZetView::SetSelection(const QRect& r) {
  // The rectangle is normalized so that a drag up or left still has a positive size, then clipped
  // to the picture. A rectangle wholly outside the picture becomes empty, which counts as no
  // selection.
  selection_ = r.normalized().intersected(QRect(0, 0, bitmap_.Width(), bitmap_.Height()));
  viewport()->update();
}

void TZetView::Clear() {
  // The picture keeps its size but is painted in the window colour. Its alpha is dropped so the
  // fill shows as it is.
  if (!bitmap_.IsEmpty()) {
    bitmap_.RemoveAlphaChannel();
    const QColor c = palette().color(QPalette::Window);
    bitmap_.Fill(CreateRGB(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
                           static_cast<uint8_t>(c.blue())));
  }
  PictureChanged();
}

void TZetView::FreeImage() {
  bitmap_.FreeImage();
  PictureChanged();
}

// Every change of pixels or size must come through here. The new generation forces PaintFrame to
// render again, and the selection is clipped to a picture that may now be smaller.
void TZetView::PictureChanged() {
  ++generation_;
  renderer_.Invalidate();
  cache_ = QImage();
  if (!selection_.isEmpty())
    selection_ = selection_.intersected(QRect(0, 0, bitmap_.Width(), bitmap_.Height()));
  Update();
}

QSize TZetView::ScaledPictureSize() const {
  if (bitmap_.IsEmpty()) return {0, 0};
  const double z = Zoom();
  return {ScaledSize(bitmap_.Width(), z), ScaledSize(bitmap_.Height(), z)};
}

// A side smaller than the viewport is centred; a larger one is offset by its scroll value. For
// example, a scaled width of 600 in an 800-pixel viewport starts at x = 100, while a width of 1200
// scrolled to 300 starts at x = -300.
QPoint TZetView::PictureOrigin() const {
  const QSize s = ScaledPictureSize();
  const QSize v = viewport()->size();
  const int x =
      s.width() <= v.width() ? (v.width() - s.width()) / 2 : -horizontalScrollBar()->value();
  const int y =
      s.height() <= v.height() ? (v.height() - s.height()) / 2 : -verticalScrollBar()->value();
  return {x, y};
}

QPointF TZetView::ToPicture(QPointF p) const {
  // Inverts PictureOrigin and the zoom. At 200 percent with origin (100, 0), the viewport point
  // (300, 50) maps to picture point (100, 25).
  const double scale = Zoom() / 100.0;
  return (p - QPointF(PictureOrigin())) / scale;
}

void TZetView::UpdateScrollBars() {
  const QSize s = ScaledPictureSize();
  const QSize v = viewport()->size();
  // Each range is the amount by which the scaled picture overflows the viewport, or zero when it
  // fits, and one page is one viewport.
  horizontalScrollBar()->setRange(0, std::max(0, s.width() - v.width()));
  horizontalScrollBar()->setPageStep(v.width());
  verticalScrollBar()->setRange(0, std::max(0, s.height() - v.height()));
  verticalScrollBar()->setPageStep(v.height());
}

void TZetView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

void TZetView::scrollContentsBy(int, int) {
  // Positions are read from the scroll values at paint time, so a repaint is all that scrolling
  // needs.
  viewport()->update();
}

void TZetView::ZoomAt(double z, QPointF anchor) {
  if (!std::isfinite(z)) return;
  // The anchor's picture point is taken at the old zoom.
  const QPointF at = ToPicture(anchor);
  // Auto-shrink is switched off so that the new zoom takes effect.
  autoShrink_ = false;
  zoom_ = std::clamp(z, kMinZoom, kMaxZoom);
  // The ranges are updated before the values are set, so the values are not clamped to the old
  // range.
  UpdateScrollBars();
  const double scale = zoom_ / 100.0;
  // The picture point goes back under the anchor. For example, point x = 100 at 300 percent with
  // anchor x = 50 scrolls to 250. When the picture fits, the value clamps to 0 and centring takes
  // over.
  horizontalScrollBar()->setValue(static_cast<int>(std::lround(at.x() * scale - anchor.x())));
  verticalScrollBar()->setValue(static_cast<int>(std::lround(at.y() * scale - anchor.y())));
  viewport()->update();
}

void TZetView::ZoomStep(double factor, QPointF anchor) {
  // The handlers get the proposed zoom by reference and may change it before it is applied. A
  // factor of exactly 1 counts as zooming out.
  double z = Zoom() * factor;
  if (factor > 1) {
    if (onZoomIn) onZoomIn(z);
  } else if (onZoomOut) {
    onZoomOut(z);
  }
  ZoomAt(z, anchor);
}

void TZetView::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  // The event is accepted even when nothing happens, so the wheel never reaches the parent.
  event->accept();
  if (delta == 0 || bitmap_.IsEmpty()) return;
  if (onMouseWheel) onMouseWheel();
  // A standard notch is 120 units. One notch scales by 1.2, two notches in one event by 1.44, and
  // a 60-unit smooth-scroll step by about 1.095; negative deltas divide instead.
  ZoomStep(std::pow(kWheelStep, delta / 120.0), event->position());
}

void TZetView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  dragStart_ = event->position().toPoint();
  // Shift with the left button starts a selection anchored at a picture point. A plain left press
  // clears any selection and starts panning from the current scroll values.
  if (event->modifiers() & Qt::ShiftModifier) {
    drag_ = TDrag::Select;
    selectStart_ = ToPicture(event->position());
    return;
  }
  if (Selected()) Deselect();
  drag_ = TDrag::Pan;
  dragScroll_ = {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

void TZetView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (drag_ == TDrag::Pan) {
    // The scroll values move opposite to the mouse, measured from the press, so the picture
    // follows the pointer.
    const QPoint d = pos - dragStart_;
    horizontalScrollBar()->setValue(dragScroll_.x() - d.x());
    verticalScrollBar()->setValue(dragScroll_.y() - d.y());
  } else if (drag_ == TDrag::Select) {
    const QPointF now = ToPicture(event->position());
    // toAlignedRect rounds outward, so the selection covers every pixel the drag touches.
    SetSelection(QRectF(selectStart_, now).toAlignedRect());
  }
}

void TZetView::mouseReleaseEvent(QMouseEvent*) {
  drag_ = TDrag::None;
}

void TZetView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && onDblClick) onDblClick();
}

bool TZetView::viewportEvent(QEvent* event) {
  // Gestures are grabbed on the viewport, so they arrive here and not at the widget.
  if (event->type() == QEvent::Gesture) return HandleGesture(static_cast<QGestureEvent*>(event));
  return QAbstractScrollArea::viewportEvent(event);
}

bool TZetView::HandleGesture(QGestureEvent* event) {
  if (auto* pinch = static_cast<QPinchGesture*>(event->gesture(Qt::PinchGesture));
      pinch && zoomGesture_ && !bitmap_.IsEmpty()) {
    if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged) {
      const double factor = pinch->scaleFactor();
      // The gesture bounds apply first; ZoomAt then clamps again to 1..5000.
      double z = std::clamp(Zoom() * factor, double(gestureMin_), double(gestureMax_));
      if (factor > 1) {
        if (onZoomIn) onZoomIn(z);
      } else if (onZoomOut) {
        onZoomOut(z);
      }
      // The pinch centre is given in global coordinates and is mapped into the viewport to serve
      // as the anchor.
      ZoomAt(z, viewport()->mapFromGlobal(pinch->centerPoint().toPoint()));
    }
    event->accept(pinch);
  }
  if (auto* pan = static_cast<QPanGesture*>(event->gesture(Qt::PanGesture)); pan && panGesture_) {
    const QPointF d = pan->delta();
    // The delta is subtracted so the content follows the finger. Fractions are truncated.
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - static_cast<int>(d.x()));
    verticalScrollBar()->setValue(verticalScrollBar()->value() - static_cast<int>(d.y()));
    event->accept(pan);
  }
  return true;
}

void TZetView::SetActivateDropping(bool on) {
  dropping_ = on;
  setAcceptDrops(on);
  viewport()->setAcceptDrops(on);
}

void TZetView::dragEnterEvent(QDragEnterEvent* event) {
  if (dropping_ && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TZetView::dragMoveEvent(QDragMoveEvent* event) {
  if (dropping_ && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TZetView::dropEvent(QDropEvent* event) {
  if (!dropping_) return;
  std::vector<std::string> names;
  for (const QUrl& url : event->mimeData()->urls()) {
    // Local URLs become file paths; any other URL is passed as its full text, in the order given.
    names.push_back((url.isLocalFile() ? url.toLocalFile() : url.toString()).toStdString());
  }
  event->acceptProposedAction();
  if (onDropFiles) onDropFiles(names);
}

// ---- painting

void TZetView::PaintFrame(QImage& frame) {
  // The frame is filled first, so an empty picture, or any area outside the picture, shows the
  // window colour.
  frame.fill(palette().color(QPalette::Window));
  if (bitmap_.IsEmpty()) return;
  const QSize scaled = ScaledPictureSize();
  const QPoint origin = PictureOrigin();
  // Shifting the frame by -origin expresses it in scaled-picture pixels. Its overlap with the
  // scaled picture is the part in view.
  const QRect visible = QRect(QPoint(0, 0), scaled).intersected(QRect(-origin, frame.size()));
  if (visible.isEmpty()) return;
  const double z = Zoom();
  // The cache is reused only when it was rendered for this generation and zoom and covers the
  // visible part.
  if (cache_.isNull() || cacheGeneration_ != generation_ || cacheZoom_ != z ||
      !cacheRect_.contains(visible)) {
    const int64_t whole = int64_t{scaled.width()} * scaled.height();
    const int64_t view = int64_t{frame.width()} * frame.height();
    // The picture is kept whole when its scaled area is at most four frames and at most 16 Mi
    // pixels. For example, in an 800×600 frame (480,000 pixels) a 1200×1000 picture (1.2 M) is
    // rendered whole and later scrolling reuses it, while for a 2000×1500 one (3 M) only the part
    // in view is rendered.
    const QRect rect = whole <= kKeepWholeFactor * view && whole <= kKeepWholeMaxPixels
                           ? QRect(QPoint(0, 0), scaled)
                           : visible;
    cache_ = QImage(rect.size(), QImage::Format_ARGB32_Premultiplied);
    // A failed allocation draws nothing but the background and leaves the cache null, so the next
    // paint tries again.
    if (cache_.isNull()) return;
    renderer_.Render(bitmap_, z, rect.x(), rect.y(), reinterpret_cast<uint32_t*>(cache_.bits()),
                     rect.width(), rect.height(), cache_.bytesPerLine());
    cacheRect_ = rect;
    cacheGeneration_ = generation_;
    cacheZoom_ = z;
  }
  QPainter p(&frame);
  p.drawImage(origin + cacheRect_.topLeft(), cache_);
  if (!selection_.isEmpty()) {
    // The outline is drawn twice, solid white and then dashed black, so it shows on any
    // background. Shrinking the rectangle by one pixel keeps the right and bottom edges inside the
    // selected pixels.
    const double s = z / 100.0;
    const QRectF r(origin.x() + selection_.x() * s, origin.y() + selection_.y() * s,
                   selection_.width() * s, selection_.height() * s);
    p.setPen(QPen(Qt::white, 1));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setPen(QPen(Qt::black, 1, Qt::DashLine));
    p.drawRect(r.adjusted(0, 0, -1, -1));
  }
}

QImage TZetView::Frame() {
  // Frame renders afresh from the bitmap, independently of frame_ and of any running load.
  QImage frame(viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  if (!frame.isNull()) PaintFrame(frame);
  return frame;
}

void TZetView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  if (transitionTimer_.isActive() && !transitionFrom_.isNull()) {
    // The old frame is drawn whole, and the new one is squeezed into a strip that grows with the
    // elapsed time, from the left or from the right. For example, 150 ms into a 300 ms transition
    // on an 800-pixel frame, the new frame fills 400 pixels. At least one column always shows.
    const double t =
        std::clamp(double(transitionClock_.elapsed()) / std::max(1, transitionMs_), 0.0, 1.0);
    p.drawImage(0, 0, transitionFrom_);
    const int w = transitionTo_.width(), h = transitionTo_.height();
    const int shown = std::max(1, static_cast<int>(std::lround(t * w)));
    const QRect target = transitionEffect_ == zettExpandFromLeft ? QRect(0, 0, shown, h)
                                                                 : QRect(w - shown, 0, shown, h);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(target, transitionTo_);
    return;
  }
  // While the loader writes into the bitmap, the last frame stands in for it.
  if (!loading_ || frame_.size() != viewport()->size()) {
    // frame_ is reallocated only when the viewport size changes; otherwise it is repainted in
    // place.
    if (frame_.size() != viewport()->size())
      frame_ = QImage(viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    if (frame_.isNull()) return;
    PaintFrame(frame_);
  }
  p.drawImage(0, 0, frame_);
}

// ---- transitions

void TZetView::PrepareTransition() {
  // A running transition is stopped, and the frame captured here must be taken before the picture
  // changes.
  transitionTimer_.stop();
  transitionFrom_ = Frame();
}

void TZetView::RunTransition(TZetTransition effect, int milliseconds) {
  // Without a captured frame, or with no duration, the capture is dropped and the view just
  // repaints.
  if (transitionFrom_.isNull() || milliseconds <= 0) {
    transitionFrom_ = QImage();
    viewport()->update();
    return;
  }
  transitionTo_ = Frame();
  // A resize between the two captures cancels the effect, because both frames are drawn at the
  // same size.
  if (transitionTo_.size() != transitionFrom_.size()) {
    transitionFrom_ = transitionTo_ = QImage();
    viewport()->update();
    return;
  }
  transitionEffect_ = effect;
  transitionMs_ = milliseconds;
  transitionClock_.start();
  transitionTimer_.start();
  viewport()->update();
}

// ---- picture operations

void TZetView::CopyToClipboard() {
  if (bitmap_.IsEmpty()) return;
  TDisplaySource source(bitmap_);
  // The format is premultiplied ARGB when the source has alpha and RGB32 otherwise. Rows are
  // fetched straight into the image's scan lines.
  QImage image(source.Width(), source.Height(),
               source.HasAlpha() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  if (image.isNull()) return;
  for (int y = 0; y < source.Height(); ++y)
    source.FetchRow(y, reinterpret_cast<uint32_t*>(image.scanLine(y)));
  QGuiApplication::clipboard()->setImage(image);
}

bool TZetView::PasteFromClipboard() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data) return false;
  // PNG keeps the alpha channel; it is read by our own reader.
  for (const char* format : {"image/png", "PNG", "application/x-qt-windows-mime;value=\"PNG\""}) {
    if (!data->hasFormat(format)) continue;
    const QByteArray png = data->data(format);
    if (png.isEmpty()) continue;
    // A loader of its own: the view's load parameters still describe the file loaded last.
    TZEBitmap pasted;
    pasted.SetOrigin(zeboTOPLEFT);
    TZetIO io(&pasted);
    if (io.LoadFromBuffer(png.constData(), static_cast<size_t>(png.size()), ioPNG)) {
      // The first PNG format that decodes replaces the picture. The clipboard's own image is used
      // only when none does.
      bitmap_.Assign(pasted);
      // The origin is set again after Assign, so the rows stay top row first for the renderer.
      bitmap_.SetOrigin(zeboTOPLEFT);
      PictureChanged();
      return true;
    }
  }
  if (!data->hasImage()) return false;
  const QImage image = qvariant_cast<QImage>(data->imageData());
  if (image.isNull()) return false;
  CopyToBitmap(image, bitmap_);
  PictureChanged();
  return true;
}

void TZetView::Rotate(double angle) {
  // The angle is rounded to whole quarter turns, and any value more than 1e-9 away from a multiple
  // of 90 is ignored. For example, 270 gives 3 and is passed as 270, and -90 is passed as -90.
  const long quarter = std::lround(angle / 90.0);
  if (std::fabs(angle - quarter * 90.0) > 1e-9) return;  // only right angles are offered
  RotateRightAngle(bitmap_, static_cast<int>(quarter * 90));
  PictureChanged();
}

}  // namespace zet::platform
