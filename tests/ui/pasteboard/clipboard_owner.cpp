// clipboard_owner TYPE FILE [TYPE FILE ...]
// Offers each file's bytes under its MIME type on the clipboard ("text/plain"
// as text), prints "ready" and serves the clipboard until it is ended (60 s at most).
#include <QFile>
#include <QGuiApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: clipboard_owner TYPE FILE [TYPE FILE ...]\n");
        return 2;
    }
    auto* data = new QMimeData;
    for (int i = 1; i + 1 < argc; i += 2) {
        QFile file(QString::fromLocal8Bit(argv[i + 1]));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i + 1]);
            return 1;
        }
        QByteArray bytes = file.readAll();
        QString type = QString::fromLatin1(argv[i]);
        if (type == QStringLiteral("text/plain")) data->setText(QString::fromUtf8(bytes));
        else data->setData(type, bytes);
    }
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    std::printf("ready\n");
    std::fflush(stdout);
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    return app.exec();
}
