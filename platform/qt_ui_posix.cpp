#include "platform/qt_ui.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace qv::platform::qt {

bool InstallTurkishQtTexts(QCoreApplication& app) {
    // Owned by the application, which keeps it for its lifetime.
    auto* translator = new QTranslator(&app);
    const QLocale turkish(QLocale::Turkish, QLocale::Turkey);
    if (!translator->load(turkish, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace qv::platform::qt
