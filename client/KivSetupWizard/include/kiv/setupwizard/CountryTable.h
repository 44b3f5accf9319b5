#pragma once
// The countries the TV set-up offers, each with its telephone country code,
// which the capture input reads back to pick its frequency plan.

#include <QHash>
#include <QString>

namespace CountryTable {

/// Name (as shown and stored) to code; built on first use, every caller
/// gets its own copy.
QHash<QString, int> countries();

/// The one country whose code is code; empty when none or several have it
/// (1 is shared by the United States, Canada and others).
QString onlyCountryOfCode(int code);

} // namespace CountryTable
