#pragma once

#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace tessavane {
class AppModel;
}

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tessavane::ui {

class BoxedList;
class ElidedLabel;
class InlineAlert;
class SymbolView;

// The panel the tray icon opens: the summary, one section per feature, the
// model's action and notice, and the settings and quit buttons.
class PopoverWindow : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> openSettings;
        std::function<void()> quit;
    };
    PopoverWindow(AppModel& model, Actions actions, QWidget* parent = nullptr);

    // Shows the panel next to `anchor` (the tray icon's rectangle, or a point
    // where the desktop gives none), kept on the screen.
    void showNear(const QRect& anchor);
    // Fades the panel out and hides it; a close from Qt (a click outside, Esc) comes here too.
    void dismiss();
    bool isClosing() const { return closing_; }
    // Where the panel goes for an anchor on a screen: right edges aligned, 8
    // pixels away, above the anchor when it sits in the lower half.
    static QPoint placement(const QRect& anchor, const QSize& size, const QRect& screen, int margin);

    QPushButton* settingsButton() const { return settings_; }
    QPushButton* quitButton() const { return quit_; }
    QPushButton* actionButton() const { return action_; }

Q_SIGNALS:
    void shownChanged(bool shown);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void closeEvent(QCloseEvent*) override;

private:
    void refresh();
    void fitHeight();
    void fitFooter();
    // Lays the panel at `progress` of its way in: 0 is transparent and nearer the icon, 1 in place.
    void applyMotion(double progress);
    AppModel& model_;
    Actions actions_;
    bool shadowed_;
    SymbolView* summaryIcon_;
    ElidedLabel* headline_;
    SymbolView* peerIcon_;
    QLabel* detail_;
    QScrollArea* scroll_;
    BoxedList* list_;
    QPushButton* action_;
    InlineAlert* notice_;
    QPushButton* settings_;
    QPushButton* quit_;
    QLabel* shortcutHint_ = nullptr;
    QVBoxLayout* column_;
    // Opening runs the progress up to 1, closing runs it down to 0 and then hides.
    QVariantAnimation motion_;
    double progress_ = 0.0;
    QPoint target_;
    int slideFrom_ = 0;  // vertical offset at progress 0, toward the icon
    bool closing_ = false;
};

// True when a compositor draws translucent windows (always on Wayland).
bool desktopComposites();

}  // namespace tessavane::ui
