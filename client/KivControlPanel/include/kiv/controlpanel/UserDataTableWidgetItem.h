#pragma once
// A table cell that carries a pointer of the page's choice (not owned).

#include <QTableWidgetItem>

class UserDataTableWidgetItem : public QTableWidgetItem {
public:
    UserDataTableWidgetItem(const QString& text, const QFont& font, void* userData);

    void* userData() const { return m_userData; }

private:
    void* m_userData{nullptr};
};
