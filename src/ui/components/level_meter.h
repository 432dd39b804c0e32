#pragma once

#include <QWidget>

#include <chrono>
#include <functional>

namespace tessavane::ui {

// The microphone level on a −60…0 dBFS scale: rises at once, falls at 24 dB/s,
// with a hold tick; hatched grey while muted; an optional caption and scale.
class LevelMeter : public QWidget {
    Q_OBJECT
public:
    explicit LevelMeter(QWidget* parent = nullptr);
    // `level` is 0 (−60 dBFS or less) to 1 (full scale).
    void setLevel(double level, bool muted);
    void setShowsCaption(bool shows);
    void setShowsScale(bool shows);
    double shownLevel() const { return shown_; }
    // The clock the fall and the hold run on; tests stand in their own.
    using Clock = std::chrono::steady_clock;
    void setClock(std::function<Clock::time_point()> now);
    QString caption() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double target_ = 0, shown_ = 0, hold_ = 0;
    bool muted_ = false;
    bool caption_ = false, scale_ = false;
    std::function<Clock::time_point()> now_ = Clock::now;
    Clock::time_point updatedAt_, heldAt_;
};

// The microphone's recent levels as a line over a filled area.
class Sparkline : public QWidget {
    Q_OBJECT
public:
    explicit Sparkline(QWidget* parent = nullptr);
    void setValues(std::vector<double> levels, std::size_t capacity);
    QSize sizeHint() const override { return {200, 48}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<double> values_;
    std::size_t capacity_ = 120;
};

}  // namespace tessavane::ui
