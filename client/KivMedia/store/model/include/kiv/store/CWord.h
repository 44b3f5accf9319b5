#pragma once
// A word of the word index (table Word, compared with case).

#include "kiv/store/CTextTable.h"

class CWord : public CTextTable {
public:
    /// A word, trimmed.
    CWord(AutoReleaseConnection* holder, const std::wstring& text);
    /// A word by key.
    CWord(AutoReleaseConnection* holder, int64_t id);
    ~CWord() override;
    CWord(const CWord&) = default;
    CWord& operator=(const CWord&) = default;

    /// True while a node contains this word.
    bool isLinked() override;
};
