// Another program that prints the clipboard's text, as a person pasting elsewhere would see it.
#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // The owner answers through the event loop, so ask once it runs.
    QTimer::singleShot(0, [&] {
        std::printf("%s\n", QGuiApplication::clipboard()->text().toUtf8().constData());
        std::fflush(stdout);
        app.quit();
    });
    return app.exec();
}
