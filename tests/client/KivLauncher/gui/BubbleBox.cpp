// A notice on a display without a tray host: shows "alice" / "Connection
// denied" through the tray icon and waits until the information box that
// stands for the balloon has been shown and closed (by a key press from
// outside). Exits 0 then, with no box left open; 1 when the box never
// showed or the flag stayed set, 2 after 60 s, 77 when a tray host takes
// balloons here (the check does not apply).

#include "kiv/launcher/gui/GUIApplication.h"
#include "kiv/launcher/gui/TrayIcon.h"

#include "FakeLauncher.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    GUIApplication* gui = GUIApplication::instance();
    if (TrayIcon::balloonsSupported()) {
        std::printf("a tray host shows balloons here\n");
        return 77;
    }
    FakeLauncher launcher;
    TrayIcon tray(&launcher);
    tray.setState(2);

    bool seen = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (gui->isMessageBoxShown()) {
            seen = true;
        } else if (seen) {
            QCoreApplication::exit(0);
        }
    });
    poll.start();
    QTimer::singleShot(60000, [] { QCoreApplication::exit(2); });
    tray.showBubbleMessage(QStringLiteral("alice"), QStringLiteral("Connection denied"));
    int rc = app.exec();
    if (rc == 0 && (!seen || gui->isMessageBoxShown()))
        rc = 1;
    std::printf("box %s, flag %s\n", seen ? "shown and closed" : "never shown",
                gui->isMessageBoxShown() ? "still set" : "clear");
    GUIApplication::destroyGuiApplication();
    return rc;
}
