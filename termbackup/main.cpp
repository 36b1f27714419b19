// termbackup: the terminal backup tool's window.
#include <QApplication>

#include "platform/com_client.h"
#include "termbackup/control_choice.h"
#include "termbackup/main_window.h"
#include "platform/qt_ui.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    qv::platform::qt::InstallTurkishQtTexts(app);
    QApplication::setApplicationName(qv::term::kApplicationTitle);
    // Declared before the control and the form, so it is torn down after them and ChooseControl
    // creates the control on this thread's apartment.
    qv::platform::ComApartment apartment;
    // kAuto leaves the pick to ChooseControl, whose status line becomes the log's first line.
    qv::term::ChosenControl chosen = qv::term::ChooseControl(qv::term::ControlKind::kAuto);
    qv::term::TForm1 form(std::move(chosen.control), chosen.status);
    form.show();
    return app.exec();
}
