#pragma once
// The keys a transaction has already looked up or stored (a text's row in a
// text table, a node, a name/value pair), so that a batch of media asks
// SQLite once for each. The connection hands the cache out only inside its
// own transaction: the transaction's lock keeps other connections from
// changing the rows meanwhile; the connection decides when the keys of an
// earlier transaction still hold.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class DBKeyCache {
public:
    /// The kinds of key tuples.
    enum Tuple : int64_t { kNode = 1, kPair = 2 };

    /// The key of text in table, 0 when not known, or kAbsent when the
    /// transaction looked the text up and found no row (and stored none since).
    int64_t text(const std::wstring& table, const std::wstring& text) const;
    /// Records a positive key; any other id is ignored.
    void putText(const std::wstring& table, const std::wstring& text, int64_t id);
    /// Records that table holds no row with text: a store of the text
    /// replaces the answer with its key.
    void putAbsentText(const std::wstring& table, const std::wstring& text);
    static constexpr int64_t kAbsent = -1;
    /// The key of a tuple of ids, or 0 when not known.
    int64_t tuple(Tuple kind, int64_t a, int64_t b, int64_t c = 0) const;
    void putTuple(Tuple kind, int64_t a, int64_t b, int64_t c, int64_t id);
    /// A medium row inserted in this transaction: it has no properties but
    /// the ones linked since, which linkedName(medium, nameId) records.
    void addFreshMedium(int64_t mediumId);
    bool isFreshMedium(int64_t mediumId) const { return m_freshMedia.count(mediumId) > 0; }
    void linkedName(int64_t mediumId, int64_t nameId);
    bool hasLinkedName(int64_t mediumId, int64_t nameId) const;
    /// Whether a container level groups by the named property: 1 yes, 0 no,
    /// -1 not known. A container insert forgets the answers.
    int containerName(const std::wstring& name) const;
    void putContainerName(const std::wstring& name, bool found) { m_containerNames[name] = found; }
    void forgetContainerNames() { m_containerNames.clear(); }
    /// Forgets every key; the maps keep their tables for the next batch.
    void clear();
    /// Forgets every key and frees the maps' tables too (a run has ended:
    /// a large batch would otherwise keep its tables until the next one).
    void release();
    size_t size() const;

private:
    struct TupleKey {
        int64_t kind, a, b, c;
        bool operator==(const TupleKey& o) const { return kind == o.kind && a == o.a && b == o.b && c == o.c; }
    };
    struct TupleHash {
        size_t operator()(const TupleKey& k) const;
    };
    using Texts = std::unordered_map<std::wstring, int64_t>;
    /// The texts of a table; nullptr when none is known.
    const Texts* textsOf(const std::wstring& table) const;
    /// The texts of a table, made empty when none is known.
    Texts& textsFor(const std::wstring& table);

    // One map per text table (a handful): a look-up hashes the text alone.
    std::vector<std::pair<std::wstring, Texts>> m_texts;
    std::unordered_map<TupleKey, int64_t, TupleHash> m_tuples;
    // A fresh medium's linked names: few, so a list.
    std::unordered_map<int64_t, std::vector<int64_t>> m_freshMedia;
    std::unordered_map<std::wstring, bool> m_containerNames;
};
