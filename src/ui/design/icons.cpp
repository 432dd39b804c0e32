/*
 * Paints the program's symbol names from embedded SVG drawings in any one colour. A name is either
 * mapped to a file, whose bytes are read once and cached, or is one of three composites built on
 * the waveform drawing with cut-outs. paintFile recolours by replacing currentColor in the SVG
 * text and applies the colour's alpha as painter opacity. SymbolEngine wraps paint in a QIcon that
 * picks its theme colour each time it paints, so icons follow a change of theme.
 */
#include "ui/design/icons.h"

#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <memory>

#include "ui/design/theme.h"

namespace tessavane::ui::icons {
namespace {

// Symbol names of the program mapped to the shipped drawings.
const QHash<QString, QString>& files() {
    // Several names may share one drawing; the composite names are not listed here and are handled
    // before this lookup.
    static const QHash<QString, QString> map = {
        {"waveform", "waveform"},
        {"mic.fill", "microphone-filled"},
        {"mic.slash", "microphone-off"},
        {"mic.slash.fill", "microphone-off"},
        {"gamecontroller", "device-gamepad-2"},
        {"keyboard", "keyboard"},
        {"computermouse", "mouse"},
        {"cable.connector", "usb"},
        {"doc.on.clipboard", "clipboard-text"},
        {"arrow.down.doc", "file-download"},
        {"arrow.down.doc.fill", "file-download-filled"},
        {"gearshape", "settings"},
        {"network", "network"},
        {"stethoscope", "stethoscope"},
        {"link.badge.plus", "link-plus"},
        {"checkmark.circle.fill", "circle-check-filled"},
        {"exclamationmark.triangle.fill", "alert-triangle-filled"},
        {"exclamationmark.triangle", "alert-triangle"},
        {"xmark.octagon.fill", "alert-octagon-filled"},
        {"circle.slash", "circle-off"},
        {"ellipsis.circle", "dots-circle-horizontal"},
        {"chevron-right", "chevron-right"},
        {"selector", "selector"},
        {"info-circle", "info-circle"},
        {"loader-2", "loader-2"},
        {"refresh", "refresh"},
        {"arrow-left", "arrow-left"},
        {"link", "link"},
        {"lock", "lock"},
        {"device-desktop", "device-desktop"},
        {"radar-2", "radar-2"},
        {"circle-dashed", "circle-dashed"},
        {"eye", "eye"},
        {"eye-off", "eye-off"},
        {"copy", "copy"},
        {"key", "key"},
        {"folder", "folder"},
        {"check", "check"},
        {"x", "x"},
        {"circle-x-filled", "circle-x-filled"},
    };
    // Built once on first use and shared by every call after it.
    return map;
}

bool isComposite(const QString& symbol) {
    return symbol == QLatin1String("waveform.slash") || symbol == QLatin1String("waveform.badge.exclamationmark") ||
           symbol == QLatin1String("waveform.badge.magnifyingglass");
}

// Empty bytes are cached too, so a missing file is looked up only once.
QByteArray source(const QString& file) {
    static QHash<QString, QByteArray> cache;
    auto it = cache.find(file);
    if (it != cache.end()) return *it;
    // Resources must be registered before the first read from the resource path.
    loadDesignResources();
    QFile f(QStringLiteral(":/tessavane/icons/%1.svg").arg(file));
    QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    cache.insert(file, bytes);
    return bytes;
}

void paintFile(QPainter& painter, const QString& file, const QRectF& rect, const QColor& colour) {
    QByteArray svg = source(file);
    if (svg.isEmpty()) return;
    // The drawings' stroke and fill use currentColor; the hex form carries no alpha, which is
    // applied below.
    svg.replace("currentColor", colour.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    painter.save();
    // Alpha goes through opacity, multiplied by the painter's own; a colour at alpha 0.5 on a
    // painter at 0.8 draws at 0.4.
    painter.setOpacity(painter.opacity() * colour.alphaF());
    renderer.render(&painter, rect);
    painter.restore();
}

// The waveform with a part cut away and a mark drawn over it, in grid units.
void paintComposite(QPainter& painter, const QString& symbol, const QRectF& rect, const QColor& colour) {
    // Drawing at the device pixel ratio keeps the cut-outs sharp on scaled screens.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Grid units to pixels: an 18-pixel rectangle gives 0.75.
    const qreal scale = std::max(rect.width(), rect.height()) / 24.0;
    QImage image((rect.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    // The image starts transparent so that the cleared areas show what lies below.
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // The waveform is drawn at pixel size before scaling; the marks below are in grid units.
        paintFile(p, QStringLiteral("waveform"), QRectF(QPointF(0, 0), rect.size()), colour);
        p.scale(scale, scale);
        // In Clear mode anything drawn erases; the black colour only gives the pen and brush
        // coverage.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        const QPen stroke(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        if (symbol == QLatin1String("waveform.slash")) {
            // Clearing a 7.5-unit band and then drawing a 2-unit slash in it leaves a 2.75-unit
            // gap on each side of the slash.
            p.setPen(QPen(Qt::black, 2.0 + 2 * 2.75, Qt::SolidLine, Qt::FlatCap));
            p.drawLine(QPointF(3, 3), QPointF(21, 21));
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.setPen(stroke);
            p.drawLine(QPointF(3, 3), QPointF(21, 21));
        } else if (symbol == QLatin1String("waveform.badge.exclamationmark")) {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            // A 6.2-unit hole around the badge, filled to 4.6, leaves a 1.6-unit ring of clear
            // space.
            p.drawEllipse(QPointF(18, 6), 6.2, 6.2);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            // The badge is always in the theme's warning colour, whatever colour was passed.
            p.setBrush(Theme::instance()[Colour::toneWarn]);
            p.drawEllipse(QPointF(18, 6), 4.6, 4.6);
            p.setCompositionMode(QPainter::CompositionMode_Clear);
            // The mark is cut out of the badge rather than painted on it.
            p.setPen(QPen(Qt::black, 1.6, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(18, 3.6), QPointF(18, 6.4));
            p.drawPoint(QPointF(18, 8.5));
        } else {
            // The remaining composite is the magnifying glass: a 6.5-unit hole, with the lens and
            // handle drawn inside it.
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawEllipse(QPointF(16, 16), 6.5, 6.5);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.setPen(stroke);
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QPointF(15.5, 15.5), 3.5, 3.5);
            p.drawLine(QPointF(18.0, 18.0), QPointF(21, 21));
        }
    }
    // Only the finished image reaches the caller's painter, so Clear never erases what was already
    // there.
    painter.drawImage(rect, image);
}

// A QIcon engine that draws the symbol afresh at every size and state instead of holding pixmaps.
class SymbolEngine : public QIconEngine {
public:
    SymbolEngine(QString symbol, Colour role) : symbol_(std::move(symbol)), role_(role) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const auto& theme = Theme::instance();
        // The colour is read from the theme at paint time, so the icon follows a change of theme.
        const QColor colour = mode == QIcon::Disabled ? theme[Colour::textDisabled] : theme[role_];
        icons::paint(*painter, symbol_, QRectF(rect), colour);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        // Plain pixmaps are the scale-1 case of scaledPixmap.
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        // The pixmap holds size × scale device pixels, while painting uses logical coordinates of
        // the requested size.
        QPixmap pm(size * scale);
        pm.setDevicePixelRatio(scale);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }
    // A copy takes only the symbol and role; no other state is kept.
    QIconEngine* clone() const override { return new SymbolEngine(symbol_, role_); }
    QString key() const override { return QStringLiteral("tessavane-symbol"); }

private:
    QString symbol_;
    Colour role_;
};

}  // namespace

bool known(const QString& symbol) { return isComposite(symbol) || files().contains(symbol); }

// An unknown symbol paints nothing.
void paint(QPainter& painter, const QString& symbol, const QRectF& rect, const QColor& colour) {
    if (isComposite(symbol)) {
        paintComposite(painter, symbol, rect, colour);
        return;
    }
    const auto it = files().find(symbol);
    if (it != files().end()) paintFile(painter, *it, rect, colour);
}

QIcon icon(const QString& symbol, Colour role) { return QIcon(new SymbolEngine(symbol, role)); }

}  // namespace tessavane::ui::icons
