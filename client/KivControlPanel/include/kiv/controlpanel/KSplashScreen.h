#pragma once
// The small dialog shown above everything while the control panel connects.

#include <QDialog>

class KSplashScreen : public QDialog {
    Q_OBJECT
public:
    explicit KSplashScreen(QWidget* parent = nullptr);
};
