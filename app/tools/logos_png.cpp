// Build-time helper: draws the two logos the about box shows, as PNG files.
// Usage: zetlogos PROGRAM_LOGO.png MAKER_LOGO.png
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

// The program: a white "Z" on a blue rounded square, 105 x 105.
QImage ProgramLogo() {
  QImage image(105, 105, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient fill(0, 0, 105, 105);
  fill.setColorAt(0, QColor(0x42, 0x8B, 0xE8));
  fill.setColorAt(1, QColor(0x0D, 0x3C, 0x8C));
  QPainterPath square;
  square.addRoundedRect(QRectF(2.5, 2.5, 100, 100), 18, 18);
  p.fillPath(square, fill);
  QFont font("DejaVu Sans");
  font.setBold(true);
  font.setPixelSize(72);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, 105, 105), Qt::AlignCenter, "Z");
  return image;
}

// The maker: its name over a rule, 100 x 50.
QImage MakerLogo() {
  QImage image(100, 50, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QFont font("DejaVu Sans");
  font.setBold(true);
  font.setPixelSize(20);
  p.setFont(font);
  p.setPen(QColor(0x0D, 0x3C, 0x8C));
  p.drawText(QRect(0, 4, 100, 30), Qt::AlignCenter, "OSTREL");
  p.fillRect(QRect(10, 38, 80, 3), QColor(0x42, 0x8B, 0xE8));
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PROGRAM_LOGO.png MAKER_LOGO.png\n", argv[0]);
    return 2;
  }
  if (!ProgramLogo().save(QString::fromLocal8Bit(argv[1]), "PNG") ||
      !MakerLogo().save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "cannot write the logos\n");
    return 1;
  }
  return 0;
}
