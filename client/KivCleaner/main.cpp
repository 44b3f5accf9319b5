#include "CleanerDialogs.h"
#include "CleanerMain.h"
#include "CleanerOptions.h"
#include "MessageBoxDialogs.h"
#include "RegistryCommand.h"

#include <QApplication>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // A quiet run shows nothing, so it needs no display either.
    if (CleanerOptions::parse(arguments).quiet) {
        SilentDialogs silent;
        return CleanerMain::run(arguments, silent, RegistryCommand::locate());
    }
    QApplication app(argc, argv);
    MessageBoxDialogs dialogs;
    return CleanerMain::run(arguments, dialogs, RegistryCommand::locate());
}
