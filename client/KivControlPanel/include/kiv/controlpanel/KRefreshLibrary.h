#pragma once
// The "Refreshing Library" page: starts an indexing pass of the media
// library, shows its progress, keeps the way back closed while it runs and
// returns to the page below when it ends (or ends the program when asked).

#include "kiv/controlpanel/KContent.h"

class IndexingWidget;

class KRefreshLibrary : public KContent {
    Q_OBJECT
public:
    /// The process-wide page, created on first use.
    static KRefreshLibrary* instance();
    KRefreshLibrary();

    /// Ends the program instead of going back once indexing has ended.
    void setQuitOnExit(bool quitOnExit) { m_quitOnExit = quitOnExit; }
    /// Starts indexing and its progress display.
    void updateController() override;
    /// Stops the progress display only: the library goes on indexing.
    bool commitChanges() override;

    IndexingWidget* indexingWidget() const { return m_indexingWidget; }

public slots:
    void slot_indexingFinished();

private:
    IndexingWidget* m_indexingWidget{nullptr};
    bool m_quitOnExit{false};
};
