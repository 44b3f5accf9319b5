#pragma once
// The indexing state last shown: state number, counts and the current item's
// path as displayed. It lives on the GUI thread; the update thread hands
// each reading over as an IndexingReading through a queued signal.

#include <QMetaType>
#include <QObject>
#include <QString>

/// One reading of the library's indexing state, copied between threads.
struct IndexingReading {
    int state{7};
    int processed{0};
    int total{0};
    /// The full path of the current item; empty when the library gave none.
    QString path;
};
Q_DECLARE_METATYPE(IndexingReading)

class IndexingStateWrapper : public QObject {
public:
    /// Indexing states: the library's, plus the two the client sets itself.
    enum State { kPreIndexing = 0, kIndexing = 1, kProcessingVideo = 2, kCommit = 3, kDone = 4, kPreCaching = 5,
                 kIndexingError = 6, kUnknown = 7 };

    IndexingStateWrapper(QObject* parent, int state, int processed, int total, const QString& pathText);

    int state() const { return m_state; }
    void setState(int state) { m_state = state; }
    int processed() const { return m_processed; }
    void setProcessed(int processed) { m_processed = processed; }
    int total() const { return m_total; }
    void setTotal(int total) { m_total = total; }
    QString pathText() const { return m_pathText; }
    void setPathText(const QString& pathText) { m_pathText = pathText; }
    /// State unknown, no counts, no path.
    void reset();

private:
    int m_state;
    int m_processed;
    int m_total;
    QString m_pathText;
};
