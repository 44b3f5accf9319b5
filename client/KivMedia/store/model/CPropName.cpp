#include "kiv/store/CPropName.h"

CPropName::CPropName(AutoReleaseConnection* holder, const std::wstring& text) : CTextTable(holder, text, L"PropName") {}

CPropName::CPropName(int64_t id, AutoReleaseConnection* holder) : CTextTable(id, holder, L"PropName") {}

CPropName::~CPropName() = default;

bool CPropName::isLinked() { return true; }
