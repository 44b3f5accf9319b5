#include "kiv/setupwizard/app/SetupWizardCommandLine.h"

namespace {

bool same(const QString& argument, const char* option) { return argument.compare(QLatin1String(option), Qt::CaseInsensitive) == 0; }

} // namespace

QString SetupWizardCommandLine::usage()
{
    return QStringLiteral("Usage:\nSetupWizard (no arguments) : launches the whole setup wizard\n") +
           QStringLiteral("SetupWizard -tv <login> [-tuner <mediaType>]: launches the TV setup wizard for user <login> \n"
                          "\toption tuner: start wizard only for tuner <mediaType>. mediaType should be equal to \"digital\" "
                          "or \"analog\"");
}

SetupWizardCommandLine SetupWizardCommandLine::parse(const QStringList& arguments)
{
    SetupWizardCommandLine line;
    const int count = arguments.size();
    if (count == 0) {
        line.mode = Mode::WholeSetup;
        return line;
    }
    if (count == 2 && same(arguments[0], "-tv")) {
        line.mode = Mode::TVSetup;
        line.login = arguments[1];
        return line;
    }
    if (count == 4 && same(arguments[0], "-tv") && same(arguments[2], "-tuner") &&
        (same(arguments[3], "digital") || same(arguments[3], "analog"))) {
        line.mode = Mode::TVSetup;
        line.login = arguments[1];
        // The controller compares the type as written in lower case.
        line.tunerType = arguments[3].toLower();
        return line;
    }
    line.error = (count == 3 || count > 4) ? usage() : QStringLiteral("Invalid argument, ") + usage();
    return line;
}
