/*
 * Holds the last known indexing state, counters and path text, and can return them to unknown,
 * zero and empty.
 */
#include "kiv/controlpanel/IndexingStateWrapper.h"

IndexingStateWrapper::IndexingStateWrapper(QObject* parent, int state, int processed, int total, const QString& pathText)
    : QObject(parent), m_state(state), m_processed(processed), m_total(total), m_pathText(pathText)
{
}

void IndexingStateWrapper::reset()
{
    m_state = kUnknown;
    m_processed = 0;
    m_total = 0;
    m_pathText.clear();
}
