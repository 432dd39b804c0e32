#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>

#include "pairing/pairing.h"

namespace tessavane {
class AppModel;
}

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace tessavane::ui {

class BoxedList;
class ElidedLabel;
class InlineAlert;
class SymbolView;

// Pairing in four steps: find the PC, type its code, check the link, done. A
// pairing link handed over from outside takes the code's place with a step that
// shows where the link leads and waits for the person to confirm it.
class PairingWindow : public QWidget {
    Q_OBJECT
public:
    enum class Step { choose = 0, code = 1, check = 2, done = 3, confirm = 4 };
    struct Options {
        std::uint16_t pairingPort = 47703;
    };
    PairingWindow(AppModel& model, Options options, QWidget* parent = nullptr);

    Step step() const { return step_; }
    void setStep(Step step);
    bool busy() const;
    QLineEdit* addressField() const { return address_; }
    QLineEdit* codeField() const { return code_; }
    QPushButton* pairButton() const { return pair_; }
    QPushButton* confirmButton() const { return confirm_; }
    QString failureText() const;
    QString doneText() const;
    // The confirm step's facts as shown: name, address, port, fingerprint, and the replace warning (empty when none).
    QStringList confirmShown() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void refresh();
    void refreshChoose();
    void refreshCheck();
    void codeEdited(const QString& text);
    void startPairing();
    void refreshConfirm();
    QWidget* page(const QString& title, const QString& lead, QVBoxLayout** content, QWidget** footer);

    AppModel& model_;
    Options options_;
    Step step_ = Step::choose;
    std::optional<std::string> foundName_;
    QWidget* rail_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    // choose
    QPushButton* search_ = nullptr;
    QLabel* searching_ = nullptr;
    BoxedList* hosts_ = nullptr;
    QLabel* noHosts_ = nullptr;
    // code
    QLineEdit* address_ = nullptr;
    QLabel* found_ = nullptr;
    QLineEdit* code_ = nullptr;
    SymbolView* complete_ = nullptr;
    InlineAlert* failureAlert_ = nullptr;
    QPushButton* pair_ = nullptr;
    // check
    InlineAlert* verdict_ = nullptr;
    BoxedList* checks_ = nullptr;
    QPushButton* runAgain_ = nullptr;
    // done
    QLabel* donePeer_ = nullptr;
    // confirm
    ElidedLabel* confirmName_ = nullptr;
    QLabel* confirmAddress_ = nullptr;
    QLabel* confirmPort_ = nullptr;
    QLabel* confirmFingerprint_ = nullptr;
    InlineAlert* replaceAlert_ = nullptr;
    QPushButton* confirm_ = nullptr;
    std::optional<Pairing::Payload> shownOffer_;
    std::vector<QWidget*> stepMarks_;
};

// Where the caret goes after reformatting: after the same code character it followed before.
int caretAfterFormat(const QString& typed, int caret, const QString& formatted);

}  // namespace tessavane::ui
