#pragma once
// A QProcess whose child holds nothing of its parent's: every descriptor
// above 2 is dropped at exec (Qt's own pipes to the child stay until then).

#include <QProcess>

class ChildProcess : public QProcess {
public:
    explicit ChildProcess(QObject* parent = nullptr) : QProcess(parent) {}

protected:
    void setupChildProcess() override;
};
