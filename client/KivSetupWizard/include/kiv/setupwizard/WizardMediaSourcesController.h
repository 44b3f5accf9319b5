#pragma once
// The media sources controller as the account wizard uses it: besides
// editing the folders, it starts and stops the first indexing of the new
// library and fits the indexing widget to the wizard. Every failure comes
// back as false after its ERROR line; no exception leaves these operations.

#include "kiv/controlpanel/MediaSourcesController.h"

class WizardMediaSourcesController : public MediaSourcesController {
    Q_OBJECT
public:
    using MediaSourcesController::MediaSourcesController;

    /// Asks the library to start indexing, then starts the widget's polling;
    /// true when both started. No manager or no widget: nothing is sent.
    bool startIndexing();
    /// Stops the widget's polling (always), then the library's indexing;
    /// true when the stop request succeeded.
    bool stopIndexing();
    /// The note for Macintosh users does not apply here.
    void hideMacWarning();
};
