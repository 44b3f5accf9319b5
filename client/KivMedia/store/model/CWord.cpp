/*
 * Binds the text table Word to CTextTable and tells whether a NodeWordMap row still refers to the
 * word.
 */
#include "kiv/store/CWord.h"

CWord::CWord(AutoReleaseConnection* holder, const std::wstring& text) : CTextTable(holder, text, L"Word") {}

CWord::CWord(AutoReleaseConnection* holder, int64_t id) : CTextTable(id, holder, L"Word") {}

CWord::~CWord() = default;

bool CWord::isLinked() { return hasRows(L"SELECT NodeID FROM `NodeWordMap` WHERE WordID=? ", 1, L"CWord::isLinked()"); }
