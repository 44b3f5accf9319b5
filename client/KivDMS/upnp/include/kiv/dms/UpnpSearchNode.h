#pragma once
// The tree of a control point's SearchCriteria and its translation into a
// media-library query. Nodes are immutable once built and shared freely.

#include "kiv/dms/SearchQuery.h"
#include "kiv/dms/UpnpSearchSubject.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

/// The library search request that a Search action fills: groupBy is the
/// group-by field, childClassOverride the browse kind.
using UpnpSearchQuery = SearchQuery;

/// Browse kinds written by the translation of container classes.
enum UpnpSearchBrowseKind { BrowseByGenre = 1, BrowseByArtist = 2, BrowseByAlbum = 3, BrowseByPlaylist = 4 };

class UpnpSearchNode : private boost::noncopyable {
public:
    virtual ~UpnpSearchNode() = default;
    /// The tree as indented lines, each beginning with prefix.
    virtual std::wstring dump(const std::wstring& prefix) const = 0;
    /// Writes this node's translation into query; throws std::runtime_error
    /// for a condition the library cannot answer. Value nodes have none.
    virtual void toMediaQuery(UpnpSearchQuery& query) const;
    /// Whether the tree holds a condition that the library's query cannot
    /// say, so that its answer is a wider set that must be checked here.
    virtual bool needsLocalCheck() const { return false; }
    /// Whether subject fulfils the criteria, every condition checked here.
    virtual bool matches(const UpnpSearchSubject& subject) const;
    /// Whether subject, one object of the library's answer to this tree's
    /// query, fulfils the criteria: conditions that every answered object
    /// fulfils (those the query said, joined by "and") are not checked again.
    virtual bool holdsFor(const UpnpSearchSubject& subject) const;
};

typedef boost::shared_ptr<UpnpSearchNode> UpnpSearchNodePtr;

class UpnpSearchNodeValue : public UpnpSearchNode {
public:
    explicit UpnpSearchNodeValue(const std::wstring& value) : m_value(value) {}
    std::wstring dump(const std::wstring& prefix) const override;
    const std::wstring& value() const { return m_value; }

private:
    const std::wstring m_value;
};

class UpnpSearchNodeOp : public UpnpSearchNode {
public:
    UpnpSearchNodeOp(const std::wstring& op, const UpnpSearchNodePtr& left, const UpnpSearchNodePtr& right)
        : m_op(op), m_left(left), m_right(right)
    {
    }
    std::wstring dump(const std::wstring& prefix) const override;
    virtual std::wstring dumpOperator(const std::wstring& prefix) const;
    void toMediaQuery(UpnpSearchQuery& query) const override = 0;

    const std::wstring& op() const { return m_op; }
    const UpnpSearchNodePtr& left() const { return m_left; }
    const UpnpSearchNodePtr& right() const { return m_right; }

protected:
    const std::wstring m_op;
    const UpnpSearchNodePtr m_left;
    const UpnpSearchNodePtr m_right;
};

/// "and" / "or" of two sub-criteria.
class UpnpSearchNodeLogicalOp : public UpnpSearchNodeOp {
public:
    using UpnpSearchNodeOp::UpnpSearchNodeOp;
    void toMediaQuery(UpnpSearchQuery& query) const override;
    bool needsLocalCheck() const override;
    bool matches(const UpnpSearchSubject& subject) const override;
    bool holdsFor(const UpnpSearchSubject& subject) const override;
};

/// The criteria "*": every object; translates to the query "true".
class UpnpSearchNodeAll : public UpnpSearchNode {
public:
    std::wstring dump(const std::wstring& prefix) const override;
    void toMediaQuery(UpnpSearchQuery& query) const override;
};

/// One condition: property (left value) operator value (right value).
class UpnpSearchNodeBinaryOp : public UpnpSearchNodeOp {
public:
    using UpnpSearchNodeOp::UpnpSearchNodeOp;
    std::wstring dumpOperator(const std::wstring& prefix) const override;
    /// A condition the library cannot say (doesNotContain, exists on a
    /// text property) writes "true": the answer is then checked here.
    void toMediaQuery(UpnpSearchQuery& query) const override;
    bool needsLocalCheck() const override;
    bool matches(const UpnpSearchSubject& subject) const override;
    bool holdsFor(const UpnpSearchSubject& subject) const override;
};
