#pragma once
// A person that an account shares media and playlists with: a row of
// ShareUsers in the account's database, known by a public key and a contact
// e-mail address, and that person's rows of ShareMap. Operations with a
// holder run on the caller's connection and transaction; the others take a
// connection of the login's pool for their own duration.

#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <list>
#include <string>

class MediaAutoReleaseConnection;

class CShareUser {
public:
    /// A share user by key; its id is looked up when needed.
    CShareUser(const std::wstring& login, const std::wstring& publicKey, const std::wstring& contactEmail);
    /// A share user by id; key and e-mail empty.
    static CShareUser CShareUser_byId(const std::wstring& login, int64_t id);
    virtual ~CShareUser();
    CShareUser(const CShareUser&) = default;
    CShareUser& operator=(const CShareUser&) = default;

    /// The row's key; 0 when the public key is not stored.
    int64_t getID();
    /// The public key, read by id when empty.
    std::wstring getPublicKey();
    /// Stores the share user (only the e-mail changes for a stored key). 0 or E_FAIL.
    int32_t addToDB(MediaAutoReleaseConnection& holder);
    /// Removes the share user and all its shares. 0 or E_FAIL.
    int32_t removeFromDB(MediaAutoReleaseConnection& holder);
    /// 0 newly shared, 1 shared again, E_FAIL without id or on a database error.
    int32_t addMedium(MediaAutoReleaseConnection& holder, const std::wstring& mediumId, const std::wstring& shareDate);
    /// 0, or E_FAIL without id or on a database error.
    int32_t removeMedium(MediaAutoReleaseConnection& holder, const std::wstring& mediumId);
    /// Shares every text of an array: 1 when all were shared again, 0 when
    /// one was new, E_FAIL when one failed. A non-text element throws
    /// VekInvalidParameterException before anything is written.
    int32_t addMedia(MediaAutoReleaseConnection& holder, const VARIANT& mediumIds, const std::wstring& shareDate);
    /// Unshares every text of an array: 0, or E_FAIL without id. Non-text elements throw as addMedia.
    int32_t removeMedia(MediaAutoReleaseConnection& holder, const VARIANT& mediumIds);
    /// True when the medium is shared directly, through a shared playlist or
    /// as a thumbnail of a shared medium; with count, queues the access.
    bool isMediumShared(const std::wstring& mediumId, bool count);
    /// Total and never-accessed shares of a media type (normalized in place; empty: all).
    void getCounts(MediaAutoReleaseConnection& holder, std::wstring& mediaType, int32_t& total, int32_t& neverAccessed);
    /// [media type, total, never accessed].
    VARIANT getCountsArray(MediaAutoReleaseConnection& holder, const std::wstring& mediaType);
    /// getCountsArray for audio, video, photo and document.
    VARIANT getMediaByType();
    /// Newly allocated records of every share user (owned by the caller), ids 0.
    static std::list<CShareUser*> GetUsers(MediaAutoReleaseConnection& holder);

    int64_t ShareUserID{0};
    std::wstring login;
    std::wstring PersonPublicKey;
    std::wstring ContactEmail;

private:
    /// The texts of an array of VARIANTs; throws for another shape or element.
    static std::list<std::wstring> mediumTexts(const VARIANT& mediumIds);
};
