// A main window on a real X display, for the clipboard test: reads commands
// from standard input ("list" prints the job list, "quit" ends) and answers
// on standard output. The settings folder is the first argument.
#include "app/main_window.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTreeWidget>
#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: intake_x11_probe SETTINGS_FOLDER\n");
        return 2;
    }
    QApplication app(argc, argv);
    clipvane::MainWindowEnvironment env;
    env.settingsPath = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/settings.ini");
    env.defaultOutputDirectory = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    clipvane::TfrmMain window(env);
    window.show();
    QCoreApplication::processEvents();

    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t lf;
        while ((lf = pending.find('\n')) != std::string::npos) {
            const std::string command = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            if (command == "list") {
                for (int i = 0; i < window.lvMain->topLevelItemCount(); ++i)
                    std::printf("entry:%s\n", window.lvMain->topLevelItem(i)->text(0).toUtf8().constData());
                std::printf("end\n");
            } else if (command == "quit") {
                QCoreApplication::quit();
            }
            std::fflush(stdout);
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
