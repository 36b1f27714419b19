// What the Qt windows of the two programs share (Linux).
#pragma once

#include <QCoreApplication>
#include <QString>
#include <string>

namespace qv::platform::qt {

// A UTF-8 text as Qt's.
inline QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// Qt's own texts (the file dialogs, the buttons of message boxes, the edit fields' context menus)
// in Turkish, as the programs' windows are, where the system has Qt's translations. False when
// it has none: Qt's texts then stay English.
bool InstallTurkishQtTexts(QCoreApplication& app);

}  // namespace qv::platform::qt
