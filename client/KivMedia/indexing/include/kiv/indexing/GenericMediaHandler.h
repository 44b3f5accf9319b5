#pragma once
// The handler that accepts every file and fills what any medium needs,
// whatever its kind: source, title from the file name, rating, size, the
// creation and modification times and, with automatic tags on, the file's
// extension as the first tag. Only what the record lacks is set; the file is
// opened only when the size or a time is missing.

#include "kiv/indexing/MediaHandler.h"

class CKivMediaApp;

class GenericMediaHandler : public MediaHandler {
public:
    /// app (not owned, may be null: no automatic tags) gives the automatic-tags flag.
    explicit GenericMediaHandler(CKivMediaApp* app) : m_app(app) {}

    bool canHandle(const FileRecord&) override { return true; }
    void processMetadata(FileRecord& record) override;

private:
    CKivMediaApp* m_app;
};
