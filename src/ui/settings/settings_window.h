#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <string>
#include <vector>

namespace tessavane {
class AppModel;
class Feature;
}  // namespace tessavane

class QButtonGroup;
class QScrollArea;
class QVBoxLayout;

namespace tessavane::ui {

// One entry of the side list: symbol, title and, for a feature, its status dot.
class SideRow : public QAbstractButton {
    Q_OBJECT
public:
    SideRow(QString id, QString symbol, QString title, Feature* feature, QWidget* parent);
    const QString& id() const { return id_; }
    QSize sizeHint() const override;
    // Whether the title is shortened. Judged in its selected (bold) form:
    // selecting a row must not cut it.
    bool isElided() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    // The room the title gets: after the icon, before the status dot.
    QRect titleRoom() const;
    QFont selectedFont() const;
    QString id_, symbol_;
    Feature* feature_;
};

// The settings window: the side list of panes and the selected pane, which
// the model remembers across launches.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(AppModel& model, QWidget* parent = nullptr);
    // The pane ids in the order of the side list.
    std::vector<std::string> paneIds() const;
    void select(const std::string& id);
    QWidget* currentPane() const { return pane_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void showPane();
    void fitWidth();
    AppModel& model_;
    std::string shownPane_;
    QWidget* side_ = nullptr;
    QButtonGroup* rows_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* pane_ = nullptr;
};

}  // namespace tessavane::ui
