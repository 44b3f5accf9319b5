#pragma once
// The media library's "GetMediumFromId" answer, read in one place for the
// streaming service, the image service and the recorder: element 0 of the
// out-parameters is the medium's record, five texts [MIME type, path, last
// play position, media type, thumbnail id].

#include "kiv/platform/OleAuto.h"

#include <string>

class MediumRecordAnswer {
public:
    /// The texts of the record its readers use (element 2, the last play
    /// position, is read by no one); an element the record does not hold is
    /// empty, as is VT_EMPTY (a medium without a MIME type).
    struct Record {
        std::wstring mimeType;
        std::wstring path;
        std::wstring mediaType;
        std::wstring thumbnailId;
        /// How many elements the record held.
        LONG elements{0};
    };

    /// The record of result (a request's out-parameters). The record must
    /// hold at least needed elements (never fewer than the MIME type and the
    /// path); otherwise, or when result or the record is not an array or an
    /// element read is neither a text nor empty, throws
    /// VekInvalidParameterException.
    static Record read(const VARIANT& result, LONG needed = 2);
};
