// netcheck: the network and database check tool's window, on the real backends of this system.
#include <QApplication>

#include "netcheck/backends.h"
#include "netcheck/main_window.h"
#include "platform/qt_ui.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    qv::platform::qt::InstallTurkishQtTexts(app);
    QApplication::setApplicationName(qv::net::kNetcheckTitle);
    qv::net::TForm1 form(qv::net::MakeSystemBackends());
    form.show();
    return app.exec();
}
