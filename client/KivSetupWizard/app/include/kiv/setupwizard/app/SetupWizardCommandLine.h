#pragma once
// What the program was asked to do: the whole set-up, the TV set-up of one
// user (optionally of one tuner), or nothing but the usage text. Options and
// tuner types are compared without regard to case.

#include <QString>
#include <QStringList>

struct SetupWizardCommandLine {
    enum class Mode { WholeSetup, TVSetup, Invalid };

    /// arguments: those after the program name.
    static SetupWizardCommandLine parse(const QStringList& arguments);
    /// The help that an invalid command line logs.
    static QString usage();

    Mode mode{Mode::Invalid};
    QString login;
    /// "digital", "analog", or empty for every tuner.
    QString tunerType;
    /// The INFO line of an invalid command line.
    QString error;
};
