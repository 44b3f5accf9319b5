#pragma once
// The text helpers of the virtual-folder containers that the search shares.

#include <string>

/// True when name is "virtualPath" without regard to case.
bool isVirtualPathName(const std::wstring& name);
/// The join of container level *level (a child of the level above for the
/// same property and media type), its value and its members: with flatten
/// the media of the whole subtree, otherwise those of the level itself.
void buildContainerJoinClause(std::wstring& out, const int* level, bool flatten);
