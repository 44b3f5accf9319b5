#pragma once
// The control panel program's entry: the log "KivControlPanel.log", the
// single-instance application, the translators of "lang", then ControlPanel.
int controlPanelMain(int argc, char** argv);
