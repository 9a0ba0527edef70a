// Build-time helper: renders a quick-start guide from its text source to PDF.
// The source is UTF-8 text: "# " a title, "## " a heading, "- " a list item, blank lines
// between paragraphs.
#include <QFile>
#include <QGuiApplication>
#include <QPageSize>
#include <QPdfWriter>
#include <QStringList>
#include <QTextDocument>
#include <cstdio>

namespace {

// Turns the line markup into HTML, escaping all text. A list opens at the first "- " line and
// closes at any other line. Plain lines gather into one paragraph until a blank or marked line:
// "a" then "b" give <p>a b</p>.
QString ToHtml(const QString& source) {
  QString html = "<html><body style=\"font-family: 'DejaVu Sans', sans-serif;\">";
  QString paragraph;
  bool inList = false;
  const auto flush = [&] {
    if (!paragraph.isEmpty()) html += "<p>" + paragraph.toHtmlEscaped() + "</p>";
    paragraph.clear();
  };
  const auto closeList = [&] {
    if (inList) html += "</ul>";
    inList = false;
  };
  for (const QString& raw : source.split('\n')) {
    const QString line = raw.trimmed();
    if (line.isEmpty()) {
      flush();
      closeList();
    } else if (line.startsWith("## ")) {
      flush();
      closeList();
      html += "<h2>" + line.mid(3).toHtmlEscaped() + "</h2>";
    } else if (line.startsWith("# ")) {
      flush();
      closeList();
      html += "<h1>" + line.mid(2).toHtmlEscaped() + "</h1>";
    } else if (line.startsWith("- ")) {
      flush();
      // A pending paragraph is flushed first, so a list item never joins it.
      if (!inList) html += "<ul>";
      inList = true;
      html += "<li>" + line.mid(2).toHtmlEscaped() + "</li>";
    } else {
      // A plain line after list items closes the list before it starts a paragraph.
      closeList();
      paragraph += (paragraph.isEmpty() ? "" : " ") + line;
    }
  }
  // The text may end without a blank line, so the last paragraph and list are closed here.
  flush();
  closeList();
  return html + "</body></html>";
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: zetquickstart SOURCE.txt OUT.pdf\n");
    return 2;
  }
  QFile in(QString::fromLocal8Bit(argv[1]));
  if (!in.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "zetquickstart: cannot read %s\n", argv[1]);
    return 1;
  }
  const QString source = QString::fromUtf8(in.readAll());

  QPdfWriter writer(QString::fromLocal8Bit(argv[2]));
  writer.setPageSize(QPageSize(QPageSize::A4));
  // 150 dots per inch sets the layout scale for the A4 pages.
  writer.setResolution(150);
  writer.setTitle("OSTREL Zetview QuickStart");
  writer.setCreator("OSTREL Zetview");

  QTextDocument doc;
  doc.setHtml(ToHtml(source));
  doc.print(&writer);
  // print reports no failure, so the output file existing is the only check.
  if (!QFile::exists(QString::fromLocal8Bit(argv[2]))) {
    std::fprintf(stderr, "zetquickstart: nothing written to %s\n", argv[2]);
    return 1;
  }
  return 0;
}
