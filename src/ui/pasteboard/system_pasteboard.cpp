#include "ui/pasteboard/system_pasteboard.h"

#include <algorithm>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QObject>
#include <QStringList>

#include "features/clipboard/secret_hint.h"

namespace tessavane {
namespace {

constexpr const char* kPng = "image/png";

std::optional<ClipboardItem> item(BulkFormat format, const QByteArray& bytes) {
    return ClipboardItem::make(format, Bytes(bytes.begin(), bytes.end()));
}

std::optional<QByteArray> encodedAsPng(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || png.isEmpty()) return std::nullopt;
    return png;
}

// Any picture the clipboard offers, as PNG. TIFF is tried first: it is what
// other systems' clipboards carry; Linux programs offer BMP, JPEG and others.
std::optional<QByteArray> otherPicture(const QMimeData& data) {
    QStringList formats;
    for (const QString& format : data.formats())
        if (format.startsWith(QStringLiteral("image/")) && format != QLatin1String(kPng)) formats << format;
    std::stable_partition(formats.begin(), formats.end(), [](const QString& f) { return f == QStringLiteral("image/tiff"); });
    for (const QString& format : formats) {
        QByteArray raw = data.data(format);
        if (raw.isEmpty()) continue;
        if (auto png = encodedAsPng(QImage::fromData(raw))) return png;
    }
    // A picture put there as an image object (by this process, say) rather than as bytes.
    if (data.hasImage()) return encodedAsPng(qvariant_cast<QImage>(data.imageData()));
    return std::nullopt;
}

}  // namespace

SystemPasteboard::SystemPasteboard() : clipboard_(QGuiApplication::clipboard()), listener_(std::make_unique<QObject>()) {
    QObject::connect(clipboard_, &QClipboard::dataChanged, listener_.get(), [this] {
        ++changes_;
        if (changed_) changed_();
    });
}

SystemPasteboard::~SystemPasteboard() = default;

bool SystemPasteboard::seesChangesInBackground() const {
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

std::optional<ClipboardItem> SystemPasteboard::read() {
    const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
    if (data == nullptr) return std::nullopt;
    std::vector<std::string> types;
    for (const QString& format : data->formats()) types.push_back(format.toStdString());
    // Marked by a password manager: not even read.
    if (marksSecret(types)) return ClipboardItem::secretItem();
    if (data->hasFormat(QLatin1String(kPng))) {
        QByteArray png = data->data(QLatin1String(kPng));
        if (!png.isEmpty()) return item(BulkFormat::png, png);
    }
    if (auto png = otherPicture(*data)) return item(BulkFormat::png, *png);
    if (data->hasText()) {
        QString text = data->text();
        if (!text.isEmpty()) return item(BulkFormat::utf8Text, text.toUtf8());
    }
    return std::nullopt;
}

void SystemPasteboard::write(const ClipboardItem& item) {
    const QByteArray bytes(reinterpret_cast<const char*>(item.bytes.data()), static_cast<qsizetype>(item.bytes.size()));
    switch (item.format) {
        case BulkFormat::utf8Text: {
            auto* data = new QMimeData;
            data->setText(QString::fromUtf8(bytes));  // ill-formed sequences become U+FFFD
            clipboard_->setMimeData(data, QClipboard::Clipboard);
            return;
        }
        case BulkFormat::png: {
            auto* data = new QMimeData;
            data->setData(QLatin1String(kPng), bytes);
            clipboard_->setMimeData(data, QClipboard::Clipboard);
            return;
        }
        case BulkFormat::opaque: break;
    }
    clipboard_->clear(QClipboard::Clipboard);
}

}  // namespace tessavane
