#include <QApplication>
#include <QIcon>

#include "Signals.h"
#include "frmMain.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256}) {
        icon.addFile(QString(":/icons/hicolor/%1x%1/apps/byteloom.png").arg(size));
    }
    QApplication::setWindowIcon(icon);
    frmMain window;
    HandleSignals(window);
    window.show();
    return app.exec();
}
