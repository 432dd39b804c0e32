#include "ui/pasteboard/wayland_clipboard.h"

#include <algorithm>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include "features/clipboard/secret_hint.h"

namespace tessavane {
namespace {

constexpr int kStartMs = 2000;
constexpr auto kHealthyWatcher = std::chrono::minutes(1);  // ran this long: its ends start counting afresh
constexpr const char* kPng = "image/png";
constexpr const char* kText = "text/plain;charset=utf-8";

// Starts a helper and returns at once. `done` gets its output on the Qt
// thread once it has ended: nothing when it could not start, failed, was
// stopped or outran the limit. Output beyond the byte limit is not read: the
// helper is stopped and `done` gets the first limit + 1 bytes.
QProcess* startHelper(QObject* parent, const std::string& program, const QStringList& arguments,
                      const QByteArray* input, const WaylandClipboard::Limits& limits,
                      std::function<void(std::optional<QByteArray>)> done) {
    auto* process = new QProcess(parent);
    process->setProgram(QString::fromStdString(program));
    process->setArguments(arguments);
    process->setStandardErrorFile(QProcess::nullDevice());
    if (input)
        process->setStandardOutputFile(QProcess::nullDevice());  // a wl-copy left serving keeps no pipe of ours
    else
        process->setStandardInputFile(QProcess::nullDevice());
    struct Run {
        QByteArray out;
        bool cut = false;
        bool over = false;
    };
    auto run = std::make_shared<Run>();
    const qint64 most = limits.bytes + 1;
    auto take = [process, run, most] {
        while (!run->cut && process->bytesAvailable() > 0) {
            run->out += process->read(std::min(process->bytesAvailable(), most - run->out.size()));
            run->cut = run->out.size() >= most;
        }
        if (run->cut) process->kill();
    };
    auto end = [process, run, done = std::move(done)](std::optional<QByteArray> result) {
        if (run->over) return;
        run->over = true;
        process->disconnect();
        process->deleteLater();
        done(std::move(result));
    };
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, take);
    QObject::connect(process, &QProcess::finished, process, [process, run, take, end](int code, QProcess::ExitStatus status) {
        if (!run->cut) take();
        if (run->cut) return end(run->out);
        if (status == QProcess::NormalExit && code == 0) return end(run->out);
        end(std::nullopt);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [end](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) end(std::nullopt);
    });
    QTimer::singleShot(limits.helper, process, [process] { process->kill(); });
    process->start();
    if (input) {
        process->write(*input);
        process->closeWriteChannel();
    }
    return process;
}

void stop(QProcess* process) {
    process->disconnect();
    if (process->state() == QProcess::NotRunning) return;
    process->kill();
    process->waitForFinished(kStartMs);
}

std::optional<ClipboardItem> item(BulkFormat format, const QByteArray& bytes) {
    if (bytes.isEmpty()) return std::nullopt;
    return ClipboardItem::make(format, Bytes(bytes.begin(), bytes.end()));
}

std::optional<QByteArray> asPng(const QByteArray& picture) {
    QImage image = QImage::fromData(picture);
    if (image.isNull()) return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || png.isEmpty()) return std::nullopt;
    return png;
}

bool isText(const QString& type) {
    return type.startsWith(QLatin1String("text/plain")) || type == QLatin1String("UTF8_STRING") ||
           type == QLatin1String("STRING") || type == QLatin1String("TEXT");
}

// The types worth reading, best first: PNG, other pictures (TIFF first: it is
// what other systems' clipboards carry), then the first text type.
QStringList candidates(const QStringList& types) {
    QStringList out;
    if (types.contains(QLatin1String(kPng))) out << QLatin1String(kPng);
    QStringList pictures;
    for (const QString& type : types)
        if (type.startsWith(QLatin1String("image/")) && type != QLatin1String(kPng)) pictures << type;
    std::stable_partition(pictures.begin(), pictures.end(), [](const QString& t) { return t == QLatin1String("image/tiff"); });
    out << pictures;
    for (const QString& type : types)
        if (isText(type)) {
            out << type;
            break;
        }
    return out;
}

}  // namespace

std::unique_ptr<WaylandClipboard> WaylandClipboard::create() { return create(Tools{}, Limits{}); }
std::unique_ptr<WaylandClipboard> WaylandClipboard::create(Tools tools) { return create(std::move(tools), Limits{}); }

std::unique_ptr<WaylandClipboard> WaylandClipboard::create(Tools tools, Limits limits) {
    std::unique_ptr<WaylandClipboard> clipboard(new WaylandClipboard(std::move(tools), limits));
    if (!clipboard->startWatcher()) return nullptr;
    // Without data-control the watcher gives up at once.
    if (clipboard->watcher_->waitForFinished(500)) return nullptr;
    return clipboard;
}

WaylandClipboard::WaylandClipboard(Tools tools, Limits limits)
    : tools_(std::move(tools)), limits_(limits), helpers_(std::make_unique<QObject>()) {}

WaylandClipboard::~WaylandClipboard() {
    for (QProcess* process : helpers_->findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) stop(process);
}

bool WaylandClipboard::startWatcher() {
    watcher_ = new QProcess(helpers_.get());
    watcher_->setProgram(QString::fromStdString(tools_.paste));
    // One line per new selection, at once. The selection is still taken in
    // full, so its owner is never cut off mid-write, but in the background: a
    // stopped owner would otherwise hold up the watcher and every later change.
    watcher_->setArguments({"--watch", "sh", "-c", "exec 3<&0; cat <&3 >/dev/null 3<&- & echo"});
    watcher_->setStandardErrorFile(QProcess::nullDevice());
    watcher_->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(watcher_, &QProcess::readyReadStandardOutput, watcher_, [this] {
        if (watcher_->readAllStandardOutput().contains('\n')) startReading();
    });
    watcher_->start();
    watcherStarted_ = std::chrono::steady_clock::now();
    if (!watcher_->waitForStarted(kStartMs)) return false;
    QObject::connect(watcher_, &QProcess::finished, watcher_, [this] { watcherEnded(); });
    return true;
}

void WaylandClipboard::watcherEnded() {
    QProcess* ended = std::exchange(watcher_, nullptr);
    ended->disconnect();
    ended->deleteLater();
    if (std::chrono::steady_clock::now() - watcherStarted_ > kHealthyWatcher) watcherEnds_ = 0;
    if (++watcherEnds_ > limits_.restarts) {
        watching_ = false;  // the card says copies are seen only while the menu is open
        return;
    }
    auto wait = limits_.restartFirst;
    for (int i = 1; i < watcherEnds_ && wait < limits_.restartMost; ++i) wait *= 2;
    QTimer::singleShot(std::min(wait, limits_.restartMost), helpers_.get(), [this] {
        // A new watcher reports the selection it finds, so a copy made meanwhile is read.
        if (!startWatcher()) watcherEnded();
    });
}

void WaylandClipboard::startReading() {
    // The newest selection is the one that counts: a reading still under way is dropped.
    const std::uint64_t generation = ++generation_;
    if (QProcess* older = std::exchange(readingHelper_, nullptr)) older->kill();
    readingHelper_ = startHelper(helpers_.get(), tools_.paste, {"--list-types"}, nullptr, limits_,
                                 [this, generation](std::optional<QByteArray> listed) {
                                     if (generation != generation_) return;
                                     readingHelper_ = nullptr;
                                     if (!listed) return finishReading(generation, std::nullopt);  // nothing is copied
                                     QStringList types;
                                     std::vector<std::string> names;
                                     for (const QByteArray& line : listed->split('\n'))
                                         if (!line.trimmed().isEmpty()) {
                                             types << QString::fromUtf8(line.trimmed());
                                             names.push_back(line.trimmed().toStdString());
                                         }
                                     // Marked by a password manager: not even read.
                                     if (marksSecret(names)) return finishReading(generation, ClipboardItem::secretItem());
                                     readType(generation, candidates(types));
                                 });
}

void WaylandClipboard::readType(std::uint64_t generation, QStringList left) {
    if (left.isEmpty()) return finishReading(generation, std::nullopt);
    const QString type = left.takeFirst();
    readingHelper_ = startHelper(
        helpers_.get(), tools_.paste, {"--no-newline", "--type", type}, nullptr, limits_,
        [this, generation, type, left](std::optional<QByteArray> bytes) {
            if (generation != generation_) return;
            readingHelper_ = nullptr;
            const bool picture = type.startsWith(QLatin1String("image/"));
            // Cut off at the limit: kept as it is, so offering it says it is too large.
            if (bytes && bytes->size() > limits_.bytes)
                return finishReading(generation, item(picture ? BulkFormat::png : BulkFormat::utf8Text, *bytes));
            if (!picture) return finishReading(generation, bytes ? item(BulkFormat::utf8Text, *bytes) : std::nullopt);
            if (bytes && !bytes->isEmpty()) {
                if (type == QLatin1String(kPng)) return finishReading(generation, item(BulkFormat::png, *bytes));
                if (auto png = asPng(*bytes)) return finishReading(generation, item(BulkFormat::png, *png));
            }
            readType(generation, left);
        });
}

void WaylandClipboard::finishReading(std::uint64_t generation, std::optional<ClipboardItem> item) {
    if (generation != generation_) return;
    current_ = std::move(item);
    ++changes_;
    if (changed_) changed_();
}

void WaylandClipboard::write(const ClipboardItem& item) {
    // What is read back at once is what we put there; a reading of an older
    // selection still under way would say otherwise, so it is dropped.
    ++generation_;
    if (QProcess* older = std::exchange(readingHelper_, nullptr)) older->kill();
    ClipboardItem stored = item;
    if (item.format == BulkFormat::utf8Text) {
        // Ill-formed sequences become U+FFFD, as on every other clipboard.
        const QByteArray text =
            QString::fromUtf8(reinterpret_cast<const char*>(item.bytes.data()), qsizetype(item.bytes.size())).toUtf8();
        stored = ClipboardItem::make(BulkFormat::utf8Text, Bytes(text.begin(), text.end()));
    }
    current_ = item.format == BulkFormat::opaque ? std::nullopt : std::optional(stored);
    pendingWrite_ = std::move(stored);
    if (!writingHelper_) startWriting();
}

void WaylandClipboard::startWriting() {
    if (!pendingWrite_) return;
    const ClipboardItem item = *std::exchange(pendingWrite_, std::nullopt);
    const bool clear = item.format == BulkFormat::opaque;
    const QByteArray input(reinterpret_cast<const char*>(item.bytes.data()), qsizetype(item.bytes.size()));
    const QStringList arguments =
        clear ? QStringList{"--clear"} : QStringList{"--type", item.format == BulkFormat::png ? kPng : kText};
    // One wl-copy at a time, so that the last item written is the one that stays.
    writingHelper_ = startHelper(helpers_.get(), tools_.copy, arguments, clear ? nullptr : &input, limits_,
                                 [this](std::optional<QByteArray>) {
                                     writingHelper_ = nullptr;
                                     startWriting();
                                 });
}

}  // namespace tessavane
