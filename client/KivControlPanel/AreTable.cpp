#include "kiv/controlpanel/AreTable.h"

#include "kiv/controlpanel/Overlay.h"
#include "kiv/controlpanel/UserDataTableWidgetItem.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

AreTable::AreTable(QWidget* parent) : QWidget(parent)
{
    qRegisterMetaType<AreTableItem>("AreTableItem");
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("AreTable"));
    resize(371, 201);
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    auto* horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(3);
    const QMargins margins = style()->pixelMetric(QStyle::PM_LayoutLeftMargin) >= 0
                                 ? QMargins(style()->pixelMetric(QStyle::PM_LayoutLeftMargin), 0,
                                            style()->pixelMetric(QStyle::PM_LayoutRightMargin), 3)
                                 : QMargins(9, 0, 9, 3);
    horizontalLayout->setContentsMargins(margins);
    m_addButton = new QPushButton(QStringLiteral("+"), this);
    m_addButton->setObjectName(QStringLiteral("addButton"));
    m_removeButton = new QPushButton(QStringLiteral("-"), this);
    m_removeButton->setObjectName(QStringLiteral("removeButton"));
    m_editButton = new QPushButton(tr("Edit"), this);
    m_editButton->setObjectName(QStringLiteral("editButton"));
    horizontalLayout->addWidget(m_addButton);
    horizontalLayout->addWidget(m_removeButton);
    horizontalLayout->addWidget(m_editButton);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addLayout(horizontalLayout);

    m_table = new QTableWidget(0, 2, this);
    m_table->setObjectName(QStringLiteral("table"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Source Path"), QStringLiteral("Source Type Filters")});
    m_table->horizontalHeader()->setVisible(false);
    m_table->verticalHeader()->setVisible(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    verticalLayout->addWidget(m_table);

    m_bottomButtons = new QWidget(this);
    m_bottomButtons->setObjectName(QStringLiteral("bottomButtons"));
    m_bottomButtons->setMinimumHeight(20);
    m_bottomButtons->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* horizontalLayout2 = new QHBoxLayout(m_bottomButtons);
    horizontalLayout2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout2->setSpacing(0);
    horizontalLayout2->setContentsMargins(0, 0, 0, 0);
    horizontalLayout2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_refreshButton = new QPushButton(tr("Refresh"), m_bottomButtons);
    m_refreshButton->setObjectName(QStringLiteral("refreshButton"));
    m_refreshButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    horizontalLayout2->addWidget(m_refreshButton);
    verticalLayout->addWidget(m_bottomButtons);

    QHeaderView* header = m_table->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    header->resizeSection(1, 30);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(16);

    m_removeButton->setEnabled(false);

    connect(m_addButton, &QPushButton::clicked, this, &AreTable::addClicked);
    connect(m_removeButton, &QPushButton::clicked, this, &AreTable::emitRemoveClicked);
    connect(m_editButton, &QPushButton::clicked, this, &AreTable::emitEditClicked);
    connect(m_refreshButton, &QPushButton::clicked, this, &AreTable::refreshClicked);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, &AreTable::emitLineDoubleClicked);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &AreTable::updateRemoveButtonState);
}

AreTable::~AreTable()
{
    delete m_messageOverlay;
}

void AreTable::addRow(const QString& text, QWidget* cellWidget, const QFont& font, void* userData)
{
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    auto* item = new UserDataTableWidgetItem(text, font, userData);
    item->setToolTip(text);
    m_table->setItem(row, 0, item);
    if (cellWidget)
        m_table->setCellWidget(row, 1, cellWidget);
    m_table->scrollToItem(item);
}

void AreTable::removeRow(int row)
{
    m_table->removeRow(row);
}

void AreTable::clear()
{
    m_table->clear();
    m_table->setRowCount(0);
    m_table->update();
}

int AreTable::rowCount() const
{
    return m_table->rowCount();
}

void AreTable::selectRow(int row)
{
    m_table->setCurrentItem(m_table->item(row, 0));
}

AreTableItem AreTable::itemAt(int row) const
{
    auto* item = dynamic_cast<UserDataTableWidgetItem*>(m_table->item(row, 0));
    if (!item)
        return AreTableItem();
    return AreTableItem{item, m_table->cellWidget(row, 1), item->userData()};
}

AreTableItem AreTable::itemFor(QTableWidgetItem* item) const
{
    if (!item)
        return AreTableItem();
    auto* withData = dynamic_cast<UserDataTableWidgetItem*>(item);
    return AreTableItem{item, m_table->cellWidget(item->row(), 1), withData ? withData->userData() : nullptr};
}

QTableWidgetItem* AreTable::selectedItem() const
{
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

void AreTable::setSecondColumnWidth(int pixels)
{
    m_table->horizontalHeader()->resizeSection(1, pixels);
}

void AreTable::setRowHeight(int pixels)
{
    m_table->verticalHeader()->setDefaultSectionSize(pixels);
}

void AreTable::setButtonsVisible(bool add, bool edit, bool remove)
{
    m_addButton->setVisible(add);
    m_editButton->setVisible(edit);
    m_removeButton->setVisible(remove);
}

void AreTable::setButtonsEnabled(bool add, bool edit, bool remove)
{
    m_addButton->setEnabled(add);
    m_editButton->setEnabled(edit);
    m_removeButton->setEnabled(remove);
}

void AreTable::setEditButtonVisible(bool visible)
{
    m_editButton->setVisible(visible);
}

void AreTable::setEditButtonEnabled(bool enabled)
{
    m_editButton->setEnabled(enabled);
}

void AreTable::setEditButtonText(const QString& text)
{
    m_editButton->setText(text);
}

void AreTable::setRefreshEnabled(bool enabled)
{
    m_refreshButton->setEnabled(enabled);
    m_bottomButtons->setVisible(enabled);
}

void AreTable::setTableEnabled(bool enabled)
{
    m_table->setEnabled(enabled);
}

void AreTable::updateRemoveButtonState()
{
    QTableWidgetItem* item = selectedItem();
    if (!item) {
        m_removeButton->setEnabled(false);
        return;
    }
    m_removeButton->setEnabled(true);
    emit rowChanged(item->tableWidget() ? item->row() : -1);
}

void AreTable::emitRemoveClicked()
{
    if (QTableWidgetItem* item = selectedItem())
        emit removeClicked(itemFor(item), item->row());
}

void AreTable::emitEditClicked()
{
    if (QTableWidgetItem* item = selectedItem())
        emit editClicked(itemFor(item));
}

void AreTable::emitLineDoubleClicked(int row, int)
{
    emit lineDoubleClicked(itemFor(m_table->item(row, 0)), row);
}

void AreTable::showMessage(const QString& text)
{
    if (!m_messageOverlay) {
        m_messageOverlay = new Overlay(m_table);
        m_messageOverlay->resize(m_table->size());
    }
    if (text != m_lastMessage || !m_messageOverlay->shownWidget()) {
        QWidget* old = m_messageOverlay->shownWidget();
        m_messageOverlay->clear();
        delete old;
        m_lastMessage = text;
        auto* container = new QWidget();
        auto* layout = new QVBoxLayout(container);
        layout->setSizeConstraint(QLayout::SetMaximumSize);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* label = new QLabel(text, container);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        label->setFixedWidth(285);
        layout->addWidget(label, 1);
        layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        container->setFixedWidth(285);
        container->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
        m_messageOverlay->setWidget(container);
        m_messageOverlay->layout()->setAlignment(container, Qt::AlignCenter);
        m_messageOverlay->setStyleSheet(
            QStringLiteral("#popup{ background: none; }  #popup QLabel{ font: 10pt; color: rgb(157, 157, 157);}"));
    }
    m_messageOverlay->show();
    m_messageOverlay->raise();
}

void AreTable::hideMessage()
{
    if (m_messageOverlay)
        m_messageOverlay->hide();
}

void AreTable::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The message covers the table whatever size the page gives it.
    if (m_messageOverlay)
        m_messageOverlay->resize(m_table->size());
}
