/*
 * Turns an icon name and a colour into a small SVG document and renders it into the item. A static
 * table maps each name to a list of shape fragments; svgOf wraps each fragment in a group carrying
 * the colour, and paint hands the result to QSvgRenderer. Setting a new name or colour emits the
 * shared changed signal and schedules a repaint. The document is built anew on each paint, so no
 * cached copy can go stale.
 */
#include "panel/panel_icon.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace parlivo {
namespace {

// Shapes on a 24 × 24 grid. "S" shapes are stroked, "F" shapes filled, in the icon's colour.
struct Shape {
  // Only 'S' is tested for; another value would be drawn as filled.
  char mode;  // 'S' or 'F'
  // Raw SVG markup, which may hold several elements. It sets no stroke or fill itself, since it
  // inherits both from the group svgOf puts around it; an attribute here would override the icon's
  // colour.
  const char* element;
};

// Built on the first call and kept until the program ends, so iterators and references into it
// stay valid between calls. Within an icon the list order is the drawing order: a later shape lies
// over an earlier one.
const QHash<QString, QList<Shape>>& shapes() {
  static const QHash<QString, QList<Shape>> table{
      {"mic",
       {{'S', R"(<rect x="9" y="3" width="6" height="11" rx="3"/>)"},
        {'S', R"(<path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21M9 21h6"/>)"}}},
      {"wave", {{'S', R"(<path d="M4 10v4M8 6.5v11M12 3.5v17M16 7.5v9M20 10v4"/>)"}}},
      {"play",
       {{'F', R"(<path d="M8 5.2v13.6a.8.8 0 0 0 1.2.7l10.6-6.8a.8.8 0 0 0 0-1.4L9.2 4.5A.8.8 0 0 0 8 5.2z"/>)"}}},
      {"stop", {{'F', R"(<rect x="6.5" y="6.5" width="11" height="11" rx="2"/>)"}}},
      {"settings",
       {{'S', R"(<path d="M4 6.5h9M17 6.5h3M4 12h3M11 12h9M4 17.5h11M19 17.5h1"/>)"},
        {'S', R"(<circle cx="15" cy="6.5" r="2"/><circle cx="9" cy="12" r="2"/><circle cx="17" cy="17.5" r="2"/>)"}}},
      {"more",
       {{'F',
         R"(<circle cx="5" cy="12" r="1.7"/><circle cx="12" cy="12" r="1.7"/><circle cx="19" cy="12" r="1.7"/>)"}}},
      {"orb", {{'S', R"(<circle cx="12" cy="12" r="8"/>)"}, {'F', R"(<circle cx="12" cy="12" r="3.2"/>)"}}},
      {"lock",
       {{'S', R"(<rect x="5" y="10.5" width="14" height="10" rx="2"/>)"},
        {'S', R"(<path d="M8 10.5V7.5a4 4 0 0 1 8 0v3"/>)"}}},
      {"error",
       {{'S', R"(<circle cx="12" cy="12" r="8.5"/><path d="M12 7.5v5.5"/>)"},
        {'F', R"(<circle cx="12" cy="16.3" r="1.1"/>)"}}},
      {"eyeOff",
       {{'S', R"(<path d="M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z"/>)"},
        {'S', R"(<circle cx="12" cy="12" r="3"/><path d="M4 4l16 16"/>)"}}},
      {"pointer", {{'S', R"(<path d="M6 3.5l12.5 6.8-5.6 1.7-2.3 5.6z"/><path d="M13 12.3l5 5"/>)"}}},
      {"chart", {{'S', R"(<path d="M5 20v-8M10 20V5M15 20v-10M20 20v-6M3.5 20.5h17"/>)"}}},
      {"key", {{'S', R"(<circle cx="8" cy="15.5" r="4"/><path d="M11 12.5L20 3.5M16 7.5l3 3M13.5 10l2 2"/>)"}}},
      {"wifiOff",
       {{'S',
         R"(<path d="M2.5 8.8a14 14 0 0 1 19 0M5.5 12.2a9.5 9.5 0 0 1 13 0M8.8 15.5a5 5 0 0 1 6.4 0M3.5 3.5l17 17"/>)"},
        {'F', R"(<circle cx="12" cy="19" r="1.2"/>)"}}},
      {"bookmark", {{'S', R"(<path d="M6.5 3.5h11v17l-5.5-3.8-5.5 3.8z"/>)"}}},
      {"sparkle",
       {{'F', R"(<path d="M10 3l1.7 5.3L17 10l-5.3 1.7L10 17l-1.7-5.3L3 10l5.3-1.7z"/>)"},
        {'F', R"(<path d="M18 14l.9 2.1 2.1.9-2.1.9L18 20l-.9-2.1-2.1-.9 2.1-.9z"/>)"}}},
      {"copy",
       {{'S', R"(<rect x="8.5" y="8.5" width="11.5" height="11.5" rx="2"/>)"},
        {'S', R"(<path d="M15.5 8.5V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v7.5a2 2 0 0 0 2 2h2.5"/>)"}}},
      {"close", {{'S', R"(<path d="M6.5 6.5l11 11M17.5 6.5l-11 11"/>)"}}},
      {"arrowDown", {{'S', R"(<path d="M12 5v14M6 13l6 6 6-6"/>)"}}},
      {"chevronDown", {{'S', R"(<path d="M6 9.5l6 6 6-6"/>)"}}},
      {"chevronUp", {{'S', R"(<path d="M6 14.5l6-6 6 6"/>)"}}},
      {"pencil", {{'S', R"(<path d="M4 20h4L19 9l-4-4L4 16zM13 7l4 4"/>)"}}},
      {"history", {{'S', R"(<circle cx="12" cy="12" r="8.5"/><path d="M12 7.5V12l3 2"/>)"}}},
      {"add", {{'S', R"(<path d="M12 5v14M5 12h14"/>)"}}},
      {"flag", {{'S', R"(<path d="M5.5 21V4M5.5 4.5h11l-2.2 4 2.2 4h-11"/>)"}}},
      {"screenshot",
       {{'S',
         R"(<path d="M4 8.5V5a1 1 0 0 1 1-1h3.5M15.5 4H19a1 1 0 0 1 1 1v3.5M20 15.5V19a1 1 0 0 1-1 1h-3.5M8.5 20H5a1 1 0 0 1-1-1v-3.5"/>)"},
        {'S', R"(<rect x="8.5" y="8.5" width="7" height="7" rx="1"/>)"}}},
      {"tag",
       {{'S', R"(<path d="M3.5 12.2V4.5a1 1 0 0 1 1-1h7.7l8.3 8.3-8.7 8.7z"/>)"},
        {'F', R"(<circle cx="8" cy="8" r="1.4"/>)"}}},
      {"help",
       {{'S', R"(<circle cx="12" cy="12" r="8.5"/><path d="M9.6 9.4a2.5 2.5 0 1 1 3.4 2.3c-.7.3-1 .8-1 1.6"/>)"},
        {'F', R"(<circle cx="12" cy="16.6" r="1.1"/>)"}}},
      {"update", {{'S', R"(<path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3M19.5 4v4.5H15"/>)"}}},
      {"pulse", {{'S', R"(<path d="M3 12h4l2.5-6 5 12 2.5-6h4"/>)"}}},
      {"spinner", {{'S', R"(<path d="M12 3.5a8.5 8.5 0 1 1-8.5 8.5"/>)"}}},
      {"image",
       {{'S', R"(<rect x="3.5" y="5" width="17" height="14" rx="2"/><path d="M4 17l5-5 4 4 3-3 4 4"/>)"},
        {'F', R"(<circle cx="15.5" cy="9.5" r="1.5"/>)"}}},
  };
  return table;
}

}  // namespace

PanelIcon::PanelIcon(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // The size when QML gives none. The 24-unit grid then shrinks by 0.75, so the 1.8 stroke comes
  // out 1.35 units wide.
  setImplicitSize(18, 18);
}

void PanelIcon::setName(const QString& name) {
  // Setting the same name again neither notifies bindings nor repaints.
  if (name_ == name) return;
  name_ = name;
  emit changed();
  update();
}

void PanelIcon::setColor(const QColor& color) {
  if (color_ == color) return;
  color_ = color;
  emit changed();
  update();
}

// Tells an unknown name from a known one without building a document; svgOf answers the same
// question by returning an empty array.
bool PanelIcon::known(const QString& name) { return shapes().contains(name); }

QByteArray PanelIcon::svgOf(const QString& name, const QColor& color) {
  auto it = shapes().constFind(name);
  if (it == shapes().constEnd()) return {};
  // This form drops the alpha channel, so opacity is passed in an attribute of its own. A red with
  // alpha 128 gives "#ff0000" here and "0.502" below, from 128 / 255.
  const QByteArray rgb = color.name(QColor::HexRgb).toLatin1();
  // QByteArray::number writes a point as the decimal separator whatever the locale, as SVG needs.
  const QByteArray alpha = QByteArray::number(color.alphaF(), 'f', 3);
  QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)";
  for (const Shape& s : *it) {
    // The mode decides which of the two paints gets the colour; the other is set to "none",
    // because SVG would otherwise fill a stroked outline in black.
    if (s.mode == 'S')
      svg += R"(<g fill="none" stroke=")" + rgb + R"(" stroke-opacity=")" + alpha +
             R"(" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">)";
    else
      svg += R"(<g stroke="none" fill=")" + rgb + R"(" fill-opacity=")" + alpha + R"(">)";
    svg += s.element;
    svg += "</g>";
  }
  svg += "</svg>";
  return svg;
}

void PanelIcon::paint(QPainter* painter) {
  const QByteArray svg = svgOf(name_, color_);
  // An unknown or still unset name leaves the item transparent.
  if (svg.isEmpty()) return;
  QSvgRenderer renderer(svg);
  // The largest square that fits, centred, keeps the icon's proportions, since the renderer
  // stretches its content to the rectangle it is given. An item of 30 × 18 gets a side of 18,
  // starting at x = 6 and y = 0.
  const qreal side = std::min(width(), height());
  painter->setRenderHint(QPainter::Antialiasing);
  renderer.render(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side));
}

}  // namespace parlivo
