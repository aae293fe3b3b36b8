#pragma once

#include "UI/App/VitrelixApp.h"

#include <QString>
#include <QStringList>

#include <optional>

// The vitrelix command line: --demo, --usb-tools <folder>, --help, --version. Every text
// is Chinese. Qt's own options (-platform and the like) are taken by QApplication first.
namespace VitrelixCommandLine {

struct Parsed {
    enum class Action { run, help, version, error };
    Action action = Action::run;
    VitrelixApp::Options options;
    QString error; // for Action::error
};

// `arguments` includes the program name first.
Parsed parse(const QStringList& arguments);

// Whether the arguments ask only for help or the version: answered before any window
// system is reached.
bool asksForHelpOrVersion(const QStringList& arguments);

QString helpText();
QString versionText();

} // namespace VitrelixCommandLine
