#pragma once
// One row of the provider list: the provider's name, with its own copy of
// the provider record.

#include "kiv/launcher/TVProvider.h"

#include <QListWidgetItem>

class ProviderListWidgetItem : public QListWidgetItem {
public:
    explicit ProviderListWidgetItem(const TVProvider& provider)
        : QListWidgetItem(QString::fromStdWString(provider.displayName)), m_provider(provider)
    {
    }

    TVProvider provider() const { return m_provider; }

private:
    TVProvider m_provider;
};
