#pragma once

#include <QWidget>

#include "shell/feature/feature_status.h"
#include "ui/components/motion.h"

namespace tessavane::ui {

// A feature's word with its dot: plain for ok and off, in a tinted pill for
// neutral, warn and bad, so the word and the shape carry the tone, not only colour.
class StateWordView : public QWidget {
    Q_OBJECT
public:
    explicit StateWordView(QWidget* parent = nullptr);
    void set(Tone tone, const QString& word);
    QString word() const { return word_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool pill() const;
    Tone tone_ = Tone::off;
    QString word_;
    CrossFade fade_{this, 200};
};

// The 8-pixel dot: filled in the tone's colour, hollow when off; an activity
// dot fills while input arrives and wears a halo.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    explicit StatusDot(QWidget* parent = nullptr);
    void setTone(Tone tone);
    // Activity mode: live (filled, with a halo) or idle (hollow).
    void setActive(bool live);
    QSize sizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Tone tone_ = Tone::off;
    bool activity_ = false;
    bool live_ = false;
    CrossFade fade_{this, 200};
};

void paintDot(class QPainter& p, QPointF centre, Tone tone);

}  // namespace tessavane::ui
