#pragma once
// The compiled-in pictures and style sheet of the control panel's widgets.
// They live in a static library, so a program registers them once before it
// builds a widget.

#include <QString>

namespace kiv::controlpanel {

/// Registers the resources; calling it again does nothing.
void initResources();
/// The application style sheet (":/qss/kiv.qss").
QString applicationStyleSheet();

} // namespace kiv::controlpanel
