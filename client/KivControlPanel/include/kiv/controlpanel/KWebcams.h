#pragma once
// The webcams of the user in session: the list the library holds, a new
// detection, and the add, edit and delete actions. The page owns the list
// its rows point into and replaces it only together with the rows, so no row
// ever points into a released list.
#include "kiv/controlpanel/AreTable.h"
#include "kiv/controlpanel/KContent.h"
#include "kiv/launcher/Webcam.h"

#include <list>

class QLabel;

class KWebcams : public KContent {
    Q_OBJECT
public:
    /// The process-wide page, created on first use.
    static KWebcams* instance();
    KWebcams();
    /// Reads the list again (refreshList).
    void updateController() override;
    void refreshList();
    AreTable* table() const { return m_table; }

public slots:
    void slot_addWebcam();
    void slot_editWebcam(AreTableItem areTableItem);
    void slot_deleteWebcam(AreTableItem areTableItem, int row);
    void slot_selectionChanged(int row);
    void slot_refreshClicked();

private:
    void setupForm();
    std::wstring login() const;
    QString noWebcamText() const;
    std::list<Webcam> m_webcams;
    AreTable* m_table{nullptr};
};
