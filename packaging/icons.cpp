// Draws the programs' icons for the desktop (the hicolor theme): each as an SVG and as PNGs of
// the usual sizes, from one description of its shapes, so that the two never differ.
//   vdicons OUTDIR   writes OUTDIR/hicolor/scalable/apps/NAME.svg and OUTDIR/hicolor/NxN/apps/NAME.png
#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>

#include <cstdio>

namespace {

// An icon on a square of side 1: a rounded background and white strokes and shapes on it.
struct Icon {
  const char* name;
  QColor background;
  QVector<QPolygonF> strokes;  // open polylines, white, round ends
  double strokeWidth;
  QVector<QPolygonF> fills;  // closed shapes, white
  QVector<QPointF> dots;     // discs, white
  double dotRadius;
};

QString Number(double v) { return QString::number(v * 256, 'f', 2); }

QString Svg(const Icon& icon) {
  QString svg = QStringLiteral(
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n"
                    "  <rect x=\"0\" y=\"0\" width=\"256\" height=\"256\" rx=\"%1\" ry=\"%1\" fill=\"%2\"/>\n")
                    .arg(Number(1.0 / 6), icon.background.name());
  for (const QPolygonF& line : icon.strokes) {
    QStringList points;
    for (const QPointF& p : line) points << Number(p.x()) + QLatin1Char(',') + Number(p.y());
    svg += QStringLiteral(
               "  <polyline points=\"%1\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"%2\" "
               "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n")
               .arg(points.join(QLatin1Char(' ')), Number(icon.strokeWidth));
  }
  for (const QPolygonF& shape : icon.fills) {
    QStringList points;
    for (const QPointF& p : shape) points << Number(p.x()) + QLatin1Char(',') + Number(p.y());
    svg += QStringLiteral("  <polygon points=\"%1\" fill=\"#ffffff\"/>\n").arg(points.join(QLatin1Char(' ')));
  }
  for (const QPointF& d : icon.dots)
    svg += QStringLiteral("  <circle cx=\"%1\" cy=\"%2\" r=\"%3\" fill=\"#ffffff\"/>\n")
               .arg(Number(d.x()), Number(d.y()), Number(icon.dotRadius));
  return svg + QStringLiteral("</svg>\n");
}

QImage Png(const Icon& icon, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size, size);
  p.setPen(Qt::NoPen);
  p.setBrush(icon.background);
  p.drawRoundedRect(QRectF(0, 0, 1, 1), 1.0 / 6, 1.0 / 6);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Qt::white, icon.strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  for (const QPolygonF& line : icon.strokes) p.drawPolyline(line);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  for (const QPolygonF& shape : icon.fills) p.drawPolygon(shape);
  for (const QPointF& d : icon.dots) p.drawEllipse(d, icon.dotRadius, icon.dotRadius);
  p.end();
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vdicons OUTDIR\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]);
  const Icon icons[] = {
      // The client: a white V on the office blue.
      {"veldana", QColor(0x1f, 0x4e, 0x79), {QPolygonF({{0.26, 0.26}, {0.5, 0.76}, {0.74, 0.26}})}, 0.13, {}, {}, 0},
      // pixmora: a picture (a frame, a mountain and the sun) on green.
      {"pixmora",
       QColor(0x2e, 0x7d, 0x32),
       {QPolygonF({{0.18, 0.24}, {0.82, 0.24}, {0.82, 0.76}, {0.18, 0.76}, {0.18, 0.24}})},
       0.07,
       {QPolygonF({{0.24, 0.70}, {0.45, 0.42}, {0.58, 0.58}, {0.66, 0.50}, {0.76, 0.70}})},
       {{0.66, 0.36}},
       0.06},
  };
  for (const Icon& icon : icons) {
    const QString scalable = out + QStringLiteral("/hicolor/scalable/apps");
    if (!QDir().mkpath(scalable)) return 1;
    QFile svg(scalable + QLatin1Char('/') + QLatin1String(icon.name) + QStringLiteral(".svg"));
    if (!svg.open(QIODevice::WriteOnly) || svg.write(Svg(icon).toUtf8()) < 0) return 1;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
      const QString dir = out + QStringLiteral("/hicolor/%1x%1/apps").arg(size);
      if (!QDir().mkpath(dir) ||
          !Png(icon, size).save(dir + QLatin1Char('/') + QLatin1String(icon.name) + QStringLiteral(".png"), "PNG"))
        return 1;
    }
  }
  return 0;
}
