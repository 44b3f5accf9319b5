#pragma once
// The media search's entry. For now it holds the decider that sends a
// virtual-folder browse to the containers.

#include "kiv/search/SortRule.h"

#include <cstdint>
#include <list>
#include <vector>

class AutoReleaseConnection;
class CBinaryTree;

class CKivSearchAPI {
public:
    /// True when the request browses virtual folders (every group-by entry is
    /// "virtualPath", no share users) and its tree is an "AND" of the media
    /// type and a property that has containers.
    static bool searchInContainers(const CBinaryTree* tree, AutoReleaseConnection* holder,
                                   const std::vector<SortRule>& groupBy, std::list<int64_t> shareUserIds);
};
