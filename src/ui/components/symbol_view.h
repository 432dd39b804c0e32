#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

#include "shell/feature/feature_status.h"
#include "ui/components/motion.h"
#include "ui/design/palette.h"

namespace tessavane::ui {

// One symbol at a fixed size, in a theme colour or a given one. A change of
// symbol or colour cross-fades; a spinning symbol turns once a second.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(QString symbol, int size, Colour role = Colour::textSecondary, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    void setRole(Colour role);
    void setColour(std::optional<QColor> colour);
    void setSpinning(bool on) { spin_.setSpinning(on); }
    void setFadeLength(int milliseconds) { fade_.setLength(milliseconds); }
    QString symbol() const { return symbol_; }
    bool spinning() const { return spin_.spinning(); }
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
    int size_;
    Colour role_;
    std::optional<QColor> colour_;
    CrossFade fade_{this, 200};
    Spin spin_{this};
};

// The 32-pixel tile with a feature's symbol: accent when on, the tone's
// colours when it warns or fails, grey when off.
class IconTile : public QWidget {
    Q_OBJECT
public:
    explicit IconTile(QString symbol, QWidget* parent = nullptr);
    void set(QString symbol, bool on, std::optional<Tone> trouble);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
    bool on_ = true;
    std::optional<Tone> trouble_;
    CrossFade fade_{this, 200};
};

}  // namespace tessavane::ui
