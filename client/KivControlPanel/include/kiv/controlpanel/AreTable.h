#pragma once
// The list editor the pages share: a two-column table (a text, then a widget
// of the page's choice) with "+", "-" and "Edit" above it and "Refresh"
// below. It edits nothing itself: it reports the buttons and double clicks
// with the row's item, cell widget and user data. A grey message can lie
// over the table (for example that nothing was found).

#include <QMetaType>
#include <QString>
#include <QWidget>

class Overlay;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

/// One row: its first cell, its second-column widget and its user data.
struct AreTableItem {
    QTableWidgetItem* item{nullptr};
    QWidget* cellWidget{nullptr};
    void* userData{nullptr};
};
Q_DECLARE_METATYPE(AreTableItem)

class AreTable : public QWidget {
    Q_OBJECT
public:
    explicit AreTable(QWidget* parent = nullptr);
    ~AreTable() override;

    void addRow(const QString& text, QWidget* cellWidget, const QFont& font, void* userData);
    void removeRow(int row);
    void clear();
    int rowCount() const;
    void selectRow(int row);
    AreTableItem itemAt(int row) const;
    AreTableItem itemFor(QTableWidgetItem* item) const;
    QTableWidgetItem* selectedItem() const;
    void setSecondColumnWidth(int pixels);
    void setRowHeight(int pixels);
    void setButtonsVisible(bool add, bool edit, bool remove);
    void setButtonsEnabled(bool add, bool edit, bool remove);
    void setEditButtonVisible(bool visible);
    void setEditButtonEnabled(bool enabled);
    void setEditButtonText(const QString& text);
    /// Also shows or hides the whole bottom bar.
    void setRefreshEnabled(bool enabled);
    void setTableEnabled(bool enabled);
    /// The grey message over the table; the same text twice builds nothing new.
    void showMessage(const QString& text);
    void hideMessage();

    QTableWidget* table() const { return m_table; }
    /// The message overlay; none before the first message.
    Overlay* messageOverlay() const { return m_messageOverlay; }

signals:
    void addClicked();
    void removeClicked(AreTableItem areTableItem, int row);
    void editClicked(AreTableItem areTableItem);
    void refreshClicked();
    void lineDoubleClicked(AreTableItem areTableItem, int row);
    void rowChanged(int row);

public slots:
    void emitRemoveClicked();
    void emitEditClicked();
    void emitLineDoubleClicked(int row, int column);
    void updateRemoveButtonState();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Overlay* m_messageOverlay{nullptr};
    QString m_lastMessage;
    QPushButton* m_addButton{nullptr};
    QPushButton* m_removeButton{nullptr};
    QPushButton* m_editButton{nullptr};
    QTableWidget* m_table{nullptr};
    QWidget* m_bottomButtons{nullptr};
    QPushButton* m_refreshButton{nullptr};
};
