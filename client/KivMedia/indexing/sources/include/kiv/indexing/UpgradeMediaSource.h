#pragma once
// The previous version's library as a media source: instead of walking
// folders it asks that version's satellite ("UpgradeMedia", service
// "SearchMedia") for every medium of every user with its fields and hands
// each as a file record to the common source machinery. The counting pass
// only adds the item counts to the found counters.

#include "kiv/indexing/MediaSource.h"

#include <string>
#include <vector>

class UpgradeMediaSource : public MediaSource {
public:
    UpgradeMediaSource(CKivMediaApp* app, std::vector<CUser> users);
    ~UpgradeMediaSource() override;

    /// Pass 0 counts, pass 1 imports; any other pass does nothing.
    void scan() override;
    void scanCount();
    void scanImport();

    /// The login's item count of the previous library, added to the found counters.
    void getAllMediaCount(const std::wstring& login);
    /// The login's media of the previous library, handed on one by one.
    void getAllMedia(const std::wstring& login);

    /// The field list of the import request, sent as that peer reads it.
    static const wchar_t* const kImportFields;
};
