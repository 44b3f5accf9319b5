#pragma once
// The setup wizard program's entry: one instance per user session (a later
// start raises the running one's wizard), the command line, the language
// wizard of the whole set-up and then the translators of the chosen
// language, and the controller's run. It returns 0 in every case.

int setupWizardMain(int argc, char** argv);
