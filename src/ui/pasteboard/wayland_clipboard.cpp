#include "ui/pasteboard/wayland_clipboard.h"

#include <algorithm>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QStringList>

namespace tessavane {
namespace {

constexpr int kStartMs = 2000;
constexpr int kRunMs = 5000;  // a 64 MiB picture from a slow program still fits
constexpr const char* kPng = "image/png";
constexpr const char* kText = "text/plain;charset=utf-8";

// Runs a helper to its end with the given input; its output, or nothing when
// it could not run, failed or took too long.
std::optional<QByteArray> run(const std::string& program, const QStringList& arguments, const QByteArray* input = nullptr) {
    QProcess process;
    process.setProgram(QString::fromStdString(program));
    process.setArguments(arguments);
    // A wl-copy left serving the selection keeps no pipe of ours open.
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!input) process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(kStartMs)) return std::nullopt;
    if (input) {
        process.write(*input);
        process.closeWriteChannel();
    }
    if (!process.waitForFinished(kRunMs)) {
        process.kill();
        process.waitForFinished(kStartMs);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
    return process.readAllStandardOutput();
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

}  // namespace

std::unique_ptr<WaylandClipboard> WaylandClipboard::create() { return create(Tools{}); }

std::unique_ptr<WaylandClipboard> WaylandClipboard::create(Tools tools) {
    std::unique_ptr<WaylandClipboard> clipboard(new WaylandClipboard(std::move(tools)));
    QProcess& watcher = *clipboard->watcher_;
    watcher.setProgram(QString::fromStdString(clipboard->tools_.paste));
    // The helper takes each new selection in full so its owner is never cut
    // off mid-write, and prints one line per change.
    watcher.setArguments({"--watch", "sh", "-c", "cat >/dev/null; echo"});
    watcher.setStandardErrorFile(QProcess::nullDevice());
    watcher.setStandardInputFile(QProcess::nullDevice());
    watcher.start();
    if (!watcher.waitForStarted(kStartMs)) return nullptr;
    // Without data-control the watcher gives up at once.
    if (watcher.waitForFinished(500)) return nullptr;
    WaylandClipboard* self = clipboard.get();
    QObject::connect(&watcher, &QProcess::readyReadStandardOutput, &watcher, [self] {
        const QByteArray lines = self->watcher_->readAllStandardOutput();
        const auto count = lines.count('\n');
        if (count == 0) return;
        self->changes_ += count;
        if (self->changed_) self->changed_();
    });
    return clipboard;
}

WaylandClipboard::WaylandClipboard(Tools tools) : tools_(std::move(tools)), watcher_(std::make_unique<QProcess>()) {}

WaylandClipboard::~WaylandClipboard() {
    watcher_->disconnect();
    if (watcher_->state() != QProcess::NotRunning) {
        watcher_->terminate();
        if (!watcher_->waitForFinished(kStartMs)) {
            watcher_->kill();
            watcher_->waitForFinished(kStartMs);
        }
    }
}

std::int64_t WaylandClipboard::changeCount() const {
    if (watcher_->state() == QProcess::NotRunning) return ++changes_;
    return changes_;
}

std::optional<ClipboardItem> WaylandClipboard::read() {
    std::optional<QByteArray> listed = run(tools_.paste, {"--list-types"});
    if (!listed) return std::nullopt;  // nothing is copied
    QStringList types;
    for (const QByteArray& line : listed->split('\n'))
        if (!line.trimmed().isEmpty()) types << QString::fromUtf8(line.trimmed());
    if (types.contains(QLatin1String(kPng)))
        if (auto png = run(tools_.paste, {"--no-newline", "--type", kPng}); png && !png->isEmpty())
            return item(BulkFormat::png, *png);
    // TIFF first: it is what other systems' clipboards carry.
    QStringList pictures;
    for (const QString& type : types)
        if (type.startsWith(QLatin1String("image/")) && type != QLatin1String(kPng)) pictures << type;
    std::stable_partition(pictures.begin(), pictures.end(), [](const QString& t) { return t == QLatin1String("image/tiff"); });
    for (const QString& type : pictures)
        if (auto raw = run(tools_.paste, {"--no-newline", "--type", type}))
            if (auto png = asPng(*raw)) return item(BulkFormat::png, *png);
    for (const QString& type : types)
        if (isText(type)) {
            auto text = run(tools_.paste, {"--no-newline", "--type", type});
            return text ? item(BulkFormat::utf8Text, *text) : std::nullopt;
        }
    return std::nullopt;
}

void WaylandClipboard::write(const ClipboardItem& item) {
    const QByteArray bytes(reinterpret_cast<const char*>(item.bytes.data()), qsizetype(item.bytes.size()));
    switch (item.format) {
        case BulkFormat::utf8Text: {
            // Ill-formed sequences become U+FFFD, as on every other clipboard.
            const QByteArray text = QString::fromUtf8(bytes).toUtf8();
            run(tools_.copy, {"--type", kText}, &text);
            return;
        }
        case BulkFormat::png:
            run(tools_.copy, {"--type", kPng}, &bytes);
            return;
        case BulkFormat::opaque: break;
    }
    run(tools_.copy, {"--clear"});
}

}  // namespace tessavane
