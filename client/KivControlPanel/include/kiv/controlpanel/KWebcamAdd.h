#pragma once
// Enters a new network camera by name and stream address for the user in
// session, then goes back to the webcams list.
#include "kiv/controlpanel/KContent.h"

class QLineEdit;
class QPushButton;

class KWebcamAdd : public KContent {
    Q_OBJECT
public:
    /// The process-wide page, created on first use.
    static KWebcamAdd* instance();
    KWebcamAdd();
    /// Empties both fields and puts the focus on the name.
    void updateController() override;

public slots:
    void slot_cancel();
    void slot_addWebcam();

private:
    void setupForm();
    QLineEdit* m_name{nullptr};
    QLineEdit* m_ip{nullptr};
    QPushButton* m_verify{nullptr};
    QPushButton* m_cancel{nullptr};
    QPushButton* m_add{nullptr};
};
