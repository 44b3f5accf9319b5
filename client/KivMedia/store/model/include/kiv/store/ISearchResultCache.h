#pragma once
// What the application needs of the search result cache to drop results
// after a commit; the cache itself lives with the search.

#include <cstdint>

class ISearchResultCache {
public:
    virtual ~ISearchResultCache() = default;
    /// Drops the results that depend on a property of mask (the store's
    /// invalidation bits); with deleteFile the saved file goes too.
    virtual void invalidate(uint32_t mask, bool deleteFile) = 0;
};
