#pragma once

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include <functional>
#include <optional>

#include "shell/feature/feature_status.h"
#include "ui/components/motion.h"

class QPushButton;

namespace tessavane::ui {

class ElidedLabel;
class SymbolView;

// Paints a rounded box over the whole widget: its fill, a hairline edge
// (none when `edge` is transparent) and the corner radius.
void paintBox(QWidget* w, QColor fill, QColor edge, int radius);

// Rows in one raised box with a hairline and separators between them.
class BoxedList : public QFrame {
    Q_OBJECT
public:
    explicit BoxedList(QWidget* parent = nullptr);
    // Adds a row; `padded` wraps it in the row padding.
    QWidget* addRow(QWidget* row, bool padded = true);
    void clearRows();
    int rowCount() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVBoxLayout* rows_;
};

// A small heading over a section, with an optional note at its right.
class SectionLabel : public QWidget {
    Q_OBJECT
public:
    explicit SectionLabel(const QString& text, QWidget* parent = nullptr);
    void setNote(const QString& note);
    QLabel* label() const { return label_; }

private:
    QLabel* label_;
    QLabel* note_;
};

// A tinted note with the tone's icon, wrapping text, an optional bold line
// and an optional small button at its right.
class InlineAlert : public QWidget {
    Q_OBJECT
public:
    explicit InlineAlert(QWidget* parent = nullptr);
    void set(Tone tone, const QString& text, const QString& title = {});
    // An action button; an empty title removes it.
    void setAction(const QString& title, std::function<void()> action);
    QString text() const;
    QPushButton* actionButton() const { return button_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Tone tone_ = Tone::neutral;
    SymbolView* icon_;
    QLabel* title_;
    QLabel* text_;
    QPushButton* button_;
    std::function<void()> action_;
};

// A figure with its caption: value large, unit small, a tone dot for warn and
// bad, and a help mark whose tool tip explains it.
class MetricTile : public QWidget {
    Q_OBJECT
public:
    explicit MetricTile(const QString& caption, QWidget* parent = nullptr);
    void set(const QString& value, const QString& unit = {}, Tone tone = Tone::ok);
    void setHelp(const QString& help);
    QString value() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* caption_;
    QWidget* dot_;
    SymbolView* help_;
    QLabel* value_;
    QLabel* unit_;
};

// A bar of chunks done over chunk count with its caption.
class TransferProgress : public QWidget {
    Q_OBJECT
public:
    explicit TransferProgress(QWidget* parent = nullptr);
    void set(std::uint64_t done, std::uint64_t total, const QString& caption);
    QString caption() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Tween fraction_{0.0, 200};
    QLabel* caption_;
    QLabel* percent_;
};

// What a pane shows while its feature is off: a symbol in a circle, a title,
// a short text and the switch-on button.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(const QString& symbol, const QString& title, const QString& text, const QString& actionTitle,
               std::function<void()> action, QWidget* parent = nullptr);
    QPushButton* actionButton() const { return button_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPushButton* button_ = nullptr;
};

// One check of a list: pending, running, ok or failed, with its detail and
// an explanation below.
class CheckRow : public QWidget {
    Q_OBJECT
public:
    enum class Mark { pending, running, ok, failed };
    explicit CheckRow(QWidget* parent = nullptr);
    void set(Mark mark, const QString& title, const QString& detail = {}, const QString& explanation = {});

private:
    SymbolView* mark_;
    QLabel* title_;
    QLabel* detail_;
    QLabel* explanation_;
};

}  // namespace tessavane::ui
