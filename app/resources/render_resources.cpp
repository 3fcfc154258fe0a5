// Renders the application's images from the SVG sources beside this file and
// writes the resource list that rcc compiles in:
//   render_resources <svg dir> <out dir>
// Title-bar buttons get a hovered and a pressed picture made from the same
// source (lighter or darker backing, brighter glyph); every picture comes at
// 1x and @2x. The window icon is an ICO of PNG images; the two QR pictures
// encode the maker's web site of the build. The same logo also goes to
// hicolor/<n>x<n>.png for the desktop's icon theme (installed, not compiled in).
#include <QByteArray>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/qr_png.h"
#include "service/service_settings.h"

namespace {

// Colours the sources use for the resting state.
const char kGlyph[] = "#c8cad6";
const char kBacking[] = "fill=\"#ffffff\" fill-opacity=\"0\"";

struct Entry {
  QString prefix;
  QString alias;
  QString file;
};

QString g_out;
std::vector<Entry> g_entries;

QImage render(const QByteArray& svg, QSize size) {
  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) return QImage();
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter);
  return image;
}

bool save(const QImage& image, const QString& prefix, const QString& alias) {
  const QString file = QString(prefix).remove(0, 1).replace('/', '_') + "_" + alias + ".png";
  if (image.isNull() || !image.save(g_out + "/" + file, "PNG")) {
    fprintf(stderr, "render_resources: cannot write %s\n", qPrintable(file));
    return false;
  }
  g_entries.push_back({prefix, alias, file});
  return true;
}

// 1x and @2x of one source.
bool renderBoth(const QByteArray& svg, QSize size, const QString& prefix, const QString& alias) {
  return save(render(svg, size), prefix, alias) && save(render(svg, size * 2), prefix, alias + "@2x");
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    fprintf(stderr, "render_resources: cannot read %s\n", qPrintable(path));
    return QByteArray();
  }
  return f.readAll();
}

QByteArray restyle(QByteArray svg, const char* backing, const char* glyph) {
  svg.replace(kBacking, backing);
  svg.replace(kGlyph, glyph);
  return svg;
}

bool titleButton(const QString& dir, const QString& name) {
  const QByteArray svg = readFile(dir + "/title_" + name + ".svg");
  if (svg.isEmpty()) return false;
  const bool close = name == "close";
  const char* hover = close ? "fill=\"#e81123\" fill-opacity=\"1\"" : "fill=\"#ffffff\" fill-opacity=\"0.14\"";
  const char* pressed = close ? "fill=\"#a50e1b\" fill-opacity=\"1\"" : "fill=\"#000000\" fill-opacity=\"0.28\"";
  const QSize size(30, 25);
  return renderBoth(svg, size, "/title", name) &&
         renderBoth(restyle(svg, hover, "#ffffff"), size, "/title", name + "_hover") &&
         renderBoth(restyle(svg, pressed, close ? "#ffffff" : "#e6e7ee"), size, "/title", name + "_pressed");
}

// An ICO file whose images are PNGs (accepted by Windows since Vista and by
// Qt's ICO reader).
bool writeIco(const QByteArray& svg, const QString& path) {
  const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
  std::vector<QByteArray> pngs;
  for (int s : sizes) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!render(svg, QSize(s, s)).save(&buffer, "PNG")) return false;
    pngs.push_back(bytes);
  }
  QByteArray ico;
  auto le16 = [&ico](int v) { ico.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
  auto le32 = [&](uint32_t v) { le16(int(v & 0xffff)); le16(int(v >> 16)); };
  le16(0);
  le16(1);
  le16(int(pngs.size()));
  uint32_t offset = 6 + 16 * uint32_t(pngs.size());
  for (size_t i = 0; i < pngs.size(); ++i) {
    const int s = sizes[i];
    ico.append(char(s >= 256 ? 0 : s)).append(char(s >= 256 ? 0 : s)).append(char(0)).append(char(0));
    le16(1);
    le16(32);
    le32(uint32_t(pngs[i].size()));
    le32(offset);
    offset += uint32_t(pngs[i].size());
  }
  for (const QByteArray& png : pngs) ico.append(png);
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(ico) == ico.size();
}

// The icon theme's PNG sizes of the application icon.
bool writeThemeIcons(const QByteArray& svg, const QString& dir) {
  QDir().mkpath(dir);
  for (int s : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
    const QString file = dir + QStringLiteral("/%1x%1.png").arg(s);
    if (!render(svg, QSize(s, s)).save(file, "PNG")) {
      fprintf(stderr, "render_resources: cannot write %s\n", qPrintable(file));
      return false;
    }
  }
  return true;
}

bool writeQr(const QString& file) {
  const char* site = ORVA_DEFAULT_MAKER_WEB_SITE;
  ZephQrPngOptions options;
  std::vector<uint8_t> png;
  char error[128] = {0};
  if (zeph_qr_png_encode(reinterpret_cast<const uint8_t*>(site), strlen(site), options, &png, error,
                         sizeof(error)) != 0) {
    fprintf(stderr, "render_resources: QR of %s failed: %s\n", site, error);
    return false;
  }
  QFile f(g_out + "/" + file);
  return f.open(QIODevice::WriteOnly) &&
         f.write(reinterpret_cast<const char*>(png.data()), qint64(png.size())) == qint64(png.size());
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 3) {
    fprintf(stderr, "usage: render_resources <svg dir> <out dir>\n");
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  g_out = QString::fromLocal8Bit(argv[2]);
  QDir().mkpath(g_out);

  bool ok = true;
  for (const char* name : {"menu", "pin", "unpin", "min", "max", "restore", "full", "full_restore", "close"}) {
    ok = ok && titleButton(dir, QString::fromLatin1(name));
  }
  const QByteArray logo = readFile(dir + "/logo.svg");
  ok = ok && !logo.isEmpty() && renderBoth(logo, QSize(120, 120), "/player", "player") &&
       renderBoth(logo, QSize(16, 16), "/ico", "player");
  const QByteArray net = readFile(dir + "/networkicon.svg");
  ok = ok && !net.isEmpty() && renderBoth(net, QSize(32, 32), "/player", "networkicon");
  const QByteArray grip = readFile(dir + "/sizebox.svg");
  ok = ok && !grip.isEmpty() && renderBoth(grip, QSize(12, 12), "/ctrl", "sizebox");
  ok = ok && writeIco(logo, g_out + "/player.ico");
  g_entries.push_back({"/img", "player.ico", "player.ico"});
  ok = ok && writeThemeIcons(logo, g_out + "/hicolor");
  ok = ok && writeQr("lumivaneqr.png");
  g_entries.push_back({"/player", "lumivaneqr", "lumivaneqr.png"});
  g_entries.push_back({"/player", "lumivaneqr2", "lumivaneqr.png"});
  if (!ok) return 1;

  QFile qrc(g_out + "/lumivane.qrc");
  if (!qrc.open(QIODevice::WriteOnly | QIODevice::Text)) return 1;
  QTextStream out(&qrc);
  out << "<!DOCTYPE RCC><RCC version=\"1.0\">\n";
  for (const Entry& e : g_entries) {
    out << "<qresource prefix=\"" << e.prefix << "\"><file alias=\"" << e.alias << "\">" << e.file
        << "</file></qresource>\n";
  }
  out << "</RCC>\n";
  return 0;
}
