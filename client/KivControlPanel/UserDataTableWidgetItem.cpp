#include "kiv/controlpanel/UserDataTableWidgetItem.h"

UserDataTableWidgetItem::UserDataTableWidgetItem(const QString& text, const QFont& font, void* userData)
    : QTableWidgetItem(text), m_userData(userData)
{
    setFont(font);
}
