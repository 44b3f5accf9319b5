#pragma once
// Renames a webcam and, for a network camera, changes its stream address.
// The page works on its own copy of the webcam, so it never points into a
// list the webcams page has released. The address field shows the address
// without user-info; left as shown, the stored address (with it) is kept.
#include "kiv/controlpanel/KContent.h"
#include "kiv/launcher/Webcam.h"

#include <optional>

class QLineEdit;
class QPushButton;

class KWebcamEdit : public KContent {
    Q_OBJECT
public:
    /// The process-wide page, created on first use.
    static KWebcamEdit* instance();
    KWebcamEdit();
    /// Puts the focus on the name.
    void updateController() override;
    /// Copies the webcam to edit; null forgets the current one.
    void setWebcam(const Webcam* webcam);
    /// The webcam being edited; null when none.
    const Webcam* webcam() const { return m_webcam ? &*m_webcam : nullptr; }

public slots:
    void slot_modify();
    void slot_cancel();

private:
    void setupForm();
    std::optional<Webcam> m_webcam;
    QString m_shownUrl;
    QLineEdit* m_name{nullptr};
    QLineEdit* m_ip{nullptr};
    QPushButton* m_cancel{nullptr};
    QPushButton* m_update{nullptr};
};
