#include "ui/components/model_binding.h"

namespace tessavane::ui {
namespace {

// Holds the connection as a child of the view, so it ends with the view.
class Follower : public QObject {
public:
    Follower(QObject* owner, ChangeSignal::Connection connection) : QObject(owner), connection_(std::move(connection)) {}

private:
    ChangeSignal::Connection connection_;
};

}  // namespace

void follow(QObject* owner, ChangeSignal& signal, std::function<void()> refresh) {
    new Follower(owner, signal.connect(std::move(refresh)));
}

}  // namespace tessavane::ui
