#pragma once
// The TV tuners the system knows (at most one analog and one digital), a new
// detection, and the start of the setup wizard's TV configuration for the
// tuner picked. The rows point into tuners the page owns until the next
// rebuild of the rows.
#include "kiv/controlpanel/AreTable.h"
#include "kiv/controlpanel/KContent.h"
#include "kiv/launcher/TunerInfo.h"

#include <memory>

class KTuners : public KContent {
    Q_OBJECT
public:
    /// The process-wide page, created on first use.
    static KTuners* instance();
    KTuners();
    /// Reads the tuners again (refreshList).
    void updateController() override;
    void refreshList();
    AreTable* table() const { return m_table; }

public slots:
    void slot_refreshClicked();
    void slot_editClicked(AreTableItem areTableItem);
    void slot_selectionChanged(int row);

private:
    void setupForm();
    std::unique_ptr<TunerInfo> m_analog;
    std::unique_ptr<TunerInfo> m_digital;
    AreTable* m_table{nullptr};
};
