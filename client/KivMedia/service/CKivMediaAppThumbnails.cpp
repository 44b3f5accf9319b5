// The application's thumbnail operations. The pictures live in the image
// processor's store ("TzImageProcessor"), keyed by a thumbnail path; the
// library keeps one thumbnail medium per picture (mediaType "thumbnail",
// "path" the key, "isGenerated" "1" when the processor holds it) and links
// each medium to it through "thumbnailId".

#include "kiv/store/CKivMediaApp.h"

#include "kiv/indexing/CMediumManager.h"
#include "kiv/indexing/CVideoThumbnailManager.h"
#include "kiv/indexing/FileSystemMediaSource.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/search/CBinaryTree.h"
#include "kiv/search/CKivSearchAPI.h"
#include "kiv/store/MediaKinds.h"
#include "kiv/store/CMedium.h"
#include "kiv/store/CShareUser.h"
#include "kiv/store/CThumbnail.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/store/PropertyQueue.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CWin32HttpRequest.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/foundation/ResultCodes.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only beginTimed uses this limit, so it applies to SetThumbnail and SetThumbnailUrl;
// ResetThumbnail and RefreshVideoThumbnail begin their transactions without it.
constexpr unsigned kThumbnailWaitMs = 30000;
const wchar_t* const kImageProcessor = L"TzImageProcessor";

// A case-sensitive substring test. The operations below sort media by it, so "audio.file" counts
// as audio because it contains "audio".
bool has(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

bool fileExists(const std::wstring& path)
{
    struct stat info {};
    // Folders and devices do not count as files. stat follows symbolic links, so a link to a
    // regular file does count.
    return !path.empty() && ::stat(kiv::platform::wideToFileName(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

/// The given login, or every login of the library for an empty one.
std::vector<std::wstring> loginsFor(const std::wstring& login)
{
    if (!login.empty()) return {login};
    const std::shared_ptr<CKivMediaDBManager> manager = getKivMediaDBManager();
    // Without a manager the list is empty, so the loops of the callers simply run zero times.
    return manager ? manager->getUsers() : std::vector<std::wstring>();
}

std::unique_ptr<MediaAutoReleaseConnection> connectionFor(const std::wstring& login)
{
    auto holder = MediaAutoReleaseConnection::forLogin(login);
    // The callers use holder->connection without testing it, so this must throw and not hand back
    // an empty holder.
    if (!holder || !holder->connection) throw VekAccessDeniedException();
    return holder;
}

/// Begins a transaction waiting at most 30 s; 403 with the line otherwise.
void beginTimed(MediaAutoReleaseConnection& holder, const wchar_t* failure)
{
    bool begun = false;
    try {
        begun = holder.connection->BeginTransactionTimed(kThumbnailWaitMs, false);
    } catch (const VekAccessDeniedException&) {
        // A refusal by exception and one by a false return end the same way: the line is logged
        // and VekAccessDeniedException is thrown. Other exception types pass through unchanged.
        begun = false;
    }
    if (!begun) {
        logError(L"%ls", failure);
        throw VekAccessDeniedException();
    }
}

/// The thumbnail medium whose path is picturePath, made when missing.
CMedium thumbnailMedium(MediaAutoReleaseConnection& holder, const std::wstring& picturePath)
{
    // An id of 0 or less means that no record has this path. The callers hold an open transaction
    // here, so the lookup and the creation form one unit and a rollback leaves no half-made
    // record. As the path is the key, a second call with the same path finds the first call's
    // record.
    CMedium thumbnail(picturePath, &holder, std::wstring());
    if (thumbnail.getDBId() <= 0) {
        thumbnail = CMedium(&holder);
        thumbnail.addToDB();
        thumbnail.setPropertyValue(L"mediaType", L"thumbnail");
        thumbnail.setPropertyValue(L"path", picturePath);
    }
    return thumbnail;
}

/// The ids of the login's media that one SQL text selects (column 0).
std::vector<std::pair<std::wstring, std::wstring>> selectMedia(MediaAutoReleaseConnection& holder,
                                                               const std::wstring& sql)
{
    std::vector<std::pair<std::wstring, std::wstring>> media;
    try {
        DBStatement statement = holder.connection->GetStatement(sql);
        while (statement.Step()) media.emplace_back(statement.ColumnText(0), statement.ColumnText(1));
        statement.Reset();
    } catch (const SQLException& e) {
        // The error is only logged, and rows read before it stay in the result. A caller cannot
        // tell a failed query from a library without matches.
        logError(L"CKivMediaApp : media selection threw exception %ls", e.getMessage().c_str());
    }
    return media;
}

/// The set-thumbnail-data map of a medium. The bytes travel one per wide
/// character, all of them: the store reads only the marker and the length.
VectorInfo_s thumbnailDataMap(const std::wstring& id, const std::vector<uint8_t>& bytes)
{
    // Each byte is widened on its own with no text decoding: the bytes FF D8 00 become three
    // characters with the values 0xFF, 0xD8 and 0. The range constructor copies by length, so zero
    // bytes do not end the data.
    std::wstring data(bytes.begin(), bytes.end());
    return {{L"SET_THUMBNAIL_DATA", L"SET_THUMBNAIL_DATA"},
            {L"kivMediumId", id},
            {L"thumbnailData", data},
            {L"thumbnailDataLen", std::to_wstring(bytes.size())}};
}

/// The code of a bus request: its own failure, else the single return code.
int32_t requestCode(HRESULT sent, const VARIANT& codes)
{
    // The codes are looked at only when the request itself went through, and a transport failure
    // is returned as it is. Codes from which no single one can be read become E_FAIL, so callers
    // get a number and no exception.
    if (sent != 0) return sent;
    try {
        return VUtil::GetSingleRetcode(codes);
    } catch (const VekException&) {
        return E_FAIL;
    }
}

/// The one destination's reply: the bus answers one result per destination
/// (an array whose first element is that result); a bare result is taken as it is.
void replyOf(const VARIANT& out, VARIANT& reply)
{
    // The shape of the first element decides. An answer [[true]] yields the inner [true]; a bare
    // [true] has a first element that is no array and is copied whole. The reply must be an
    // initialised variant, because VariantCopy clears it before writing.
    if (out.vt == (VT_ARRAY | VT_VARIANT) && VUtil::GetArrayLength(out) > 0) {
        HeldVariant first;
        VUtil::GetElement_VARIANT(out, 0, first.v);
        if (first.v.vt & VT_ARRAY) {
            VariantCopy(&reply, &first.v);
            return;
        }
    }
    VariantCopy(&reply, &out);
}

/// The URL's extension for the temporary picture: from its last "." on when
/// that has 1 to 4 characters, else ".jpg".
std::wstring pictureExtension(const std::wstring& url)
{
    const std::size_t dot = url.rfind(L'.');
    const std::size_t slash = url.rfind(L'/');
    // A dot before the last slash belongs to a folder or host name, not to the picture:
    // "/a.b/cover" gives ".jpg".
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return L".jpg";
    const std::wstring extension = url.substr(dot);
    const std::size_t length = extension.size() - 1;
    // The length is counted without the dot. "/a/cover.png" has 3 characters and keeps ".png";
    // "/a/cover.jpg?size=300" has 12 after the dot and falls back to ".jpg".
    if (length < 1 || length > 4) return L".jpg";
    for (std::size_t i = 1; i < extension.size(); ++i)
        if (!std::iswalnum(extension[i])) return L".jpg";
    return extension;
}

/// The URL's scheme in lower case; empty without "://".
std::wstring schemeOf(const std::wstring& url)
{
    const std::size_t end = url.find(L"://");
    if (end == std::wstring::npos) return std::wstring();
    std::wstring scheme = url.substr(0, end);
    // SetThumbnailUrl compares the scheme with lower-case words, so "HTTP" must be folded here to
    // be accepted.
    for (wchar_t& c : scheme) c = static_cast<wchar_t>(std::towlower(c));
    return scheme;
}

/// True when the URL answers a GET with status 200. The request speaks
/// http and https only, follows a few redirects within its scheme and gives
/// up on a slow or silent server; the body is not read.
bool urlAnswers(const std::wstring& url)
{
    std::wstring objectPath, host, scheme;
    uint32_t port = 0;
    CWin32HttpRequest::parseUrl(url, objectPath, host, port, scheme);
    // Text that yields no host gives nothing to connect to and counts as no answer.
    if (host.empty()) return false;
    CWin32HttpRequest request(host.c_str(), port, objectPath.c_str(), nullptr, nullptr, false, false);
    request.setScheme(scheme);
    // A result of 0 from connect means the exchange took place; the status is read only then.
    // Another status, such as 404, counts as no answer too.
    if (request.connect(0, L"Mozilla/5.0 (compatible;)", L"GET", nullptr) != 0) return false;
    return request.getStatusCode() == 200;
}

} // namespace

// Sends the image processor a pair: the key under which the picture is kept, and its bytes as a
// VT_UI1 array. Empty bytes return 0 without any request, so 0 does not by itself prove that a
// picture was stored.
int32_t CKivMediaApp::addToThumbDB(const std::wstring& path, const std::vector<uint8_t>& bytes)
{
    if (bytes.empty()) return 0;
    HeldVariant parameters, picture, out, codes;
    VUtil::CreateArray(picture.v, VT_UI1, static_cast<LONG>(bytes.size()));
    void* data = nullptr;
    // Access locks the array and gives a raw pointer into it. The lock has to be released before
    // the array is placed in the parameters, and the pointer must not be used after that.
    if (SafeArrayAccessData(picture.v.parray, &data) != S_OK) return E_FAIL;
    std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(data));
    SafeArrayUnaccessData(picture.v.parray);
    VUtil::CreateArray(parameters.v, VT_VARIANT, 2);
    VUtil::PutElement_wstring(parameters.v, 0, path);
    VUtil::PutElement_VARIANT(parameters.v, 1, picture.v);
    // The codes are taken by reference, so requestCode reads what the request wrote into them,
    // whichever of the two arguments is evaluated first.
    return requestCode(vekRequest(kImageProcessor, L"Add To Thumb DB", parameters.v, &out.v, VEK_NOFLAGS, &codes.v),
                       codes.v);
}

// The tag writer takes a picture by file name, so the bytes go through a temporary file. The
// extension is appended to that name. Failures are not reported to the caller: the thumbnail in
// the library does not depend on the tag.
void CKivMediaApp::writePictureTag(const std::wstring& file, const std::vector<uint8_t>& bytes,
                                   const std::wstring& extension)
{
    const std::wstring base = CFileTools::createTempFileName();
    if (base.empty() || bytes.empty()) return;
    const std::wstring temporary = base + extension;
    const std::string name = kiv::platform::wideToFileName(temporary);
    FILE* out = std::fopen(name.c_str(), "wb");
    if (!out) {
        logError(L"CKivMediaApp : can't write the picture %ls", temporary.c_str());
        return;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose flushes the buffer, so a full disk may show only here. The file is closed whether or
    // not the write succeeded, and a picture cut short does not reach the tag.
    const bool closed = std::fclose(out) == 0;
    if (written && closed)
        if (auto source = FileSystemMediaSource::create(this)) source->setTag(file, L"thumbnailUrl", temporary);
    // The picture is in the file's tag now (or was not written): none stays behind.
    ::unlink(name.c_str());
}

// Hands the bytes to the medium manager and returns the "thumbnailId" the medium has afterwards,
// or an empty string when there is no manager or it reports a failure. It begins no transaction
// itself; SetThumbnail calls it inside an open one.
std::wstring CKivMediaApp::storeThumbnailData(MediaAutoReleaseConnection& holder, const std::wstring& id,
                                              const std::vector<uint8_t>& bytes)
{
    const std::shared_ptr<CMediumManager> manager = getMediumManager();
    if (!manager) return std::wstring();
    if (manager->setThumbnailData(thumbnailDataMap(id, bytes), &holder) != 0) return std::wstring();
    // The link is read through a new CMedium, after the manager's work, because the caller decides
    // by comparing it with the medium's own id.
    return CMedium(&holder, id).getProperty(L"thumbnailId");
}

// Stores one picture for the given media, or as a record of its own with standAlone. The image
// processor must accept the bytes before "isGenerated" is set to "1", which keeps the library from
// claiming a picture that is not there. On return thumbnailId belongs to the last medium handled,
// and the result is the last refusal of the image processor, or 0.
int32_t CKivMediaApp::SetThumbnail(const std::wstring& login, const std::vector<std::wstring>& ids,
                                   const std::vector<uint8_t>& bytes, bool standAlone, std::wstring& thumbnailId)
{
    if (bytes.empty()) {
        logError(L"SetThumbnail data empty !!!");
        throw VekInvalidParameterException(L"");
    }
    int32_t result = 0;
    int found = 0;
    // Each login has its own connection, and its tags are written before the next login is opened.
    for (const std::wstring& each : loginsFor(login)) {
        auto holder = connectionFor(each);
        DBConnection& connection = *holder->connection;
        // The ids are not used in this case. The return at its end leaves the loop too, so with an
        // empty login only the first login gets the record.
        if (standAlone) {
            beginTimed(*holder, L"CKivMediaApp::SetThumbnail : can't get access to database !!!");
            CMedium thumbnail(holder.get());
            thumbnail.addToDB();
            const std::wstring id = thumbnail.getKivId();
            // There is no medium whose path could name the picture, so the new record's own id
            // serves as its key in the image processor.
            thumbnail.setPropertyValue(L"path", id);
            thumbnail.setPropertyValue(L"mediaType", L"thumbnail");
            thumbnail.setPropertyValue(L"isGenerated", L"1");
            // The record stays only when the image processor took the picture.
            const int32_t code = addToThumbDB(id, bytes);
            if (code != 0) {
                connection.RollbackTransaction();
                return code;
            }
            thumbnailId = id;
            connection.CommitTransaction();
            return code;
        }
        std::vector<std::wstring> tagFiles;
        for (const std::wstring& id : ids) {
            CMedium medium(holder.get(), id);
            if (medium.getDBId() <= 0) {
                // Across every login a medium lives in its owners' files only.
                if (!login.empty()) {
                    logError(L"CKivMediaApp::SetThumbnail : no medium %ls !!!", id.c_str());
                    throw VekNotFoundException();
                }
                continue;
            }
            ++found;
            const std::wstring mediumPath = medium.getProperty(L"path");
            const std::wstring mediaType = medium.getProperty(L"mediaType");
            thumbnailId = medium.getProperty(L"thumbnailId");
            // One of two cases follows. A medium linked to an existing record other than itself
            // has that record's picture replaced. A medium with no link, a dead link or a link to
            // itself, as ResetThumbnail gives to photos, goes to the else branch, which works on
            // the record of its picture path.
            std::wstring picturePath;
            // A link to a record that is gone counts as no thumbnail.
            if (!thumbnailId.empty() && thumbnailId != id && CMedium(holder.get(), thumbnailId).getDBId() > 0) {
                logInfo(L"Resetting thumbnail data %ls for medium %ls", thumbnailId.c_str(), id.c_str());
                CMedium thumbnail(holder.get(), thumbnailId);
                picturePath = thumbnail.getProperty(L"path");
                beginTimed(*holder, L"CKivMediaApp::SetThumbnail : can't get access to database !!!");
                // A linked record without a path has no key for its picture, so one is derived
                // from the medium: "/m/a.mp3" gives "/m/a.mp3.jpg". The rollback comes before the
                // throw so that no transaction stays open.
                if (picturePath.empty()) {
                    logError(L"CKivMediaApp::SetThumbnail : no path for this thumb %ls !!!", thumbnailId.c_str());
                    if (mediumPath.empty()) {
                        logError(L"CKivMediaApp::SetThumbnail : no path for this medium %ls !!!", id.c_str());
                        connection.RollbackTransaction();
                        throw VekNotFoundException();
                    }
                    picturePath = mediumPath + L"." + L"jpg";
                    thumbnail.updatePropertyValue(L"mediaType", L"thumbnail", nullptr, false);
                    thumbnail.updatePropertyValue(L"path", picturePath, nullptr, false);
                }
                // The path is committed before the image processor is asked, so no transaction is
                // held during that request. "isGenerated" follows in a second transaction, after
                // the picture was accepted.
                connection.CommitTransaction();
                logInfo(L"Setting new thumbnail data %ls for medium %ls", thumbnailId.c_str(), id.c_str());
                const int32_t code = addToThumbDB(picturePath, bytes);
                if (code != 0) {
                    // A refusal ends the work on this medium only. The code is kept, a later
                    // success does not reset it, and the next id is tried.
                    result = code;
                    continue;
                }
                beginTimed(*holder, L"CKivMediaApp::SetThumbnail : can't get access to database!!!");
                thumbnail.updatePropertyValue(L"isGenerated", L"1", nullptr, false);
                storeThumbnailData(*holder, id, bytes);
                connection.CommitTransaction();
            } else {
                // A medium without a thumbnail of its own gets the record of
                // its picture path and is linked to it here: the picture is
                // otherwise stored nowhere.
                if (mediumPath.empty()) {
                    logError(L"CKivMediaApp::SetThumbnail : no path for this medium %ls !!!", id.c_str());
                    throw VekNotFoundException();
                }
                // RefreshVideoThumbnail derives its picture path in the same way, so for one
                // medium both methods reach the same thumbnail record.
                picturePath = mediumPath + L"." + L"jpg";
                // From here to the commit the record, the flag and the link form one unit. Here
                // the transaction stays open during the request, unlike in the case above, because
                // the record may have been created just now and has to vanish with a refusal.
                beginTimed(*holder, L"CKivMediaApp::SetThumbnail : can't get access to database !!!");
                CMedium thumbnail = thumbnailMedium(*holder, picturePath);
                const std::wstring newId = thumbnail.getKivId();
                logInfo(L"Setting new thumbnail data %ls for medium %ls", newId.c_str(), id.c_str());
                // Sent inside the transaction: a picture the image processor
                // refuses leaves neither a record nor a link behind.
                const int32_t code = addToThumbDB(picturePath, bytes);
                if (code != 0) {
                    connection.RollbackTransaction();
                    result = code;
                    continue;
                }
                thumbnail.updatePropertyValue(L"isGenerated", L"1", nullptr, false);
                // A photo becomes its own thumbnail through the medium manager;
                // any other medium keeps the link to its picture record.
                if (storeThumbnailData(*holder, id, bytes) == id) {
                    // The manager has already linked the medium to itself; writing newId over that
                    // would undo it.
                    thumbnailId = id;
                } else {
                    // The link is written here whenever the manager left another id, or none at
                    // all because it was missing or failed.
                    medium.updatePropertyValue(L"thumbnailId", newId, nullptr, false);
                    thumbnailId = newId;
                }
                connection.CommitTransaction();
            }
            if (isTagWritingEnabled() && has(mediaType, L"audio") && fileExists(mediumPath) && isTaggableFile(mediumPath))
                tagFiles.push_back(mediumPath);
        }
        // Tags are written once the database holds the change.
        for (const std::wstring& file : tagFiles) writePictureTag(file, bytes, L".jpg");
    }
    // found counts media over every login, so with an empty login an id may be absent from some of
    // them. Only when none of the ids was met anywhere is the call answered with not found. An
    // empty list of ids is no error.
    if (found == 0 && !ids.empty()) {
        logError(L"CKivMediaApp::SetThumbnail : no medium %ls !!!", ids.front().c_str());
        throw VekNotFoundException();
    }
    return result;
}

// Makes the URL itself the path of a thumbnail record and links the media to it. "isGenerated" is
// not set here, as no bytes are handed to the image processor's store. With noLink the record is
// created and its id returned, but the media and their tags stay as they are.
int32_t CKivMediaApp::SetThumbnailUrl(const std::wstring& login, const std::vector<std::wstring>& ids,
                                      std::wstring url, bool checkUrl, bool noLink, std::wstring& thumbnailId)
{
    // The parameter is a copy, so the completed URL is what gets checked, stored as the path and
    // sent on. "host/a.png" becomes an http URL; text that already has "://" keeps its scheme.
    if (url.find(L"://") == std::wstring::npos) url = L"http://" + url;
    logInfo(L"CKivMediaApp::SetThumbnailUrl : chcking URL %ls", url.c_str());
    // Only web pictures: a file or another scheme would let a client have
    // the image processor read what it names.
    const std::wstring scheme = schemeOf(url);
    // The order matters: the scheme is tested first, so urlAnswers makes a request only for http
    // and https. Without checkUrl no request is made at this point.
    if ((scheme != L"http" && scheme != L"https") || (checkUrl && !urlAnswers(url))) {
        logError(L"CKivMediaApp::SetThumbnailUrl : url not valid %ls", url.c_str());
        throw VekNotFoundException();
    }
    for (const std::wstring& each : loginsFor(login)) {
        auto holder = connectionFor(each);
        // One transaction per login covers the record and all its links. A refusal for a later
        // login throws, while the logins before it keep what they committed.
        beginTimed(*holder, L"CKivMediaApp::SetThumbnailUrl : can't get access to database !!!");
        // The record is found by its URL, so setting the same URL again reuses it and does not add
        // a second one.
        CMedium thumbnail = thumbnailMedium(*holder, url);
        thumbnail.linkWithUser(true);
        thumbnailId = thumbnail.getKivId();
        std::vector<std::wstring> tagFiles;
        if (!noLink) {
            for (const std::wstring& id : ids) {
                CMedium medium(holder.get(), id);
                // An unknown id is only logged and skipped, also for a named login, where
                // SetThumbnail throws instead. The remaining media are still linked.
                if (medium.getDBId() <= 0) {
                    logError(L"CKivMediaApp::SetThumbnailUrl : can't find medium for this user !!!");
                    continue;
                }
                medium.updatePropertyValue(L"thumbnailId", thumbnailId, nullptr, false);
                const std::wstring path = medium.getProperty(L"path");
                if (isTagWritingEnabled() && has(medium.getProperty(L"mediaType"), L"audio") && fileExists(path) &&
                    isTaggableFile(path))
                    tagFiles.push_back(path);
            }
        }
        holder->connection->CommitTransaction();
        // The picture reaches the file tags after the commit, scaled by the image processor.
        for (const std::wstring& file : tagFiles) {
            // Each file has its own try block, so a failed request leaves the other files to be
            // tagged and does not change the method's result: the links are already committed.
            try {
                HeldVariant parameters, out, codes, first;
                VUtil::CreateArray(parameters.v, VT_VARIANT, 4);
                VUtil::PutElement_wstring(parameters.v, 0, url);
                VUtil::PutElement_long(parameters.v, 1, 300);
                VUtil::PutElement_long(parameters.v, 2, 300);
                VUtil::PutElement_short(parameters.v, 3, -1);
                const HRESULT sent = vekRequest(kImageProcessor, L"Resize Image And Get Bytes", parameters.v, &out.v,
                                                VEK_NOFLAGS, &codes.v);
                if (requestCode(sent, codes.v) != 0) continue;
                // The useful part of the answer is one level down. In the unwrapped reply, element
                // 1 holds the picture bytes.
                replyOf(out.v, first.v);
                unsigned char* data = nullptr;
                int length = 0;
                // The helper hands over a heap buffer that is freed below with delete[], once the
                // bytes are copied. If it sets nothing, the null pointer and length 0 give an
                // empty vector, and writePictureTag returns without touching the file.
                VUtil::GetElement_byteArray(first.v, 1, &data, &length);
                std::vector<uint8_t> bytes(data, data + (length > 0 ? length : 0));
                delete[] data;
                writePictureTag(file, bytes, pictureExtension(url));
            } catch (const VekException& e) {
                logError(L"updatePictureTag: Resize Image And Get Bytes threw exception %ls", e.getMessage());
            }
        }
    }
    return 0;
}

// Goes back to the picture a medium has by itself, according to its type: a new snapshot for a
// webcam, the photo itself, the picture found for an audio file, or a new one for a video. The
// login is used as given; an empty one is not spread over all users here.
int32_t CKivMediaApp::ResetThumbnail(const std::wstring& login, const std::vector<std::wstring>& ids)
{
    auto holder = connectionFor(login);
    std::map<std::wstring, std::wstring> types;
    // The types are read before anything is changed. The map drops repeated ids, so each medium is
    // reset once, and it orders the work by id and not by the caller's order.
    for (const std::wstring& id : ids) types[id] = CMedium(holder.get(), id).getProperty(L"mediaType");
    int32_t result = 0;
    for (const auto& entry : types) {
        const std::wstring& id = entry.first;
        const std::wstring& type = entry.second;
        // A medium without a media type is passed over without an error.
        if (type.empty()) continue;
        // The tests run in sequence and the first match wins, so a type containing both "webcam"
        // and "video" is handled as a webcam.
        if (has(type, L"webcam")) {
            HeldVariant parameters, out, codes;
            VUtil::CreateArray(parameters.v, VT_VARIANT, 5);
            VUtil::PutElement_wstring(parameters.v, 0, login);
            VUtil::PutElement_wstring(parameters.v, 1, id);
            VUtil::PutElement_long(parameters.v, 2, 0);
            VUtil::PutElement_long(parameters.v, 3, 0);
            VUtil::PutElement_bool(parameters.v, 4, true);
            const int32_t code = requestCode(
                vekRequest(L"Any", L"CamSnapshotToJpegBytes", parameters.v, &out.v, VEK_NOFLAGS, &codes.v), codes.v);
            if (code != 0) {
                logError(L"CKivMediaApp::ResetThumbnail : CamSnapshotToJpegBytes returned error code %X",
                         static_cast<unsigned>(code));
                result = code;
            }
        } else if (has(type, L"photo") || has(type, L"audio")) {
            // A medium whose transaction cannot begin is skipped, and the others are still tried.
            if (!holder->connection->BeginTransaction()) {
                logError(L"CKivMediaApp::ResetThumbnail : can't get access to database !!!");
                result = E_FAIL;
                continue;
            }
            CMedium medium(holder.get(), id);
            if (has(type, L"photo")) {
                // A photo needs no separate picture record: its thumbnail link names the medium
                // itself. SetThumbnail takes such a link as no thumbnail of its own.
                result = medium.updatePropertyValue(L"thumbnailId", id, nullptr, false);
            } else {
                const std::wstring path = medium.getProperty(L"path");
                if (!path.empty()) {
                    CThumbnail thumbnail(holder.get());
                    // The thumbnail object is filled from the file first; type, id and path are
                    // then set on it, so these three come from the medium whatever the search
                    // wrote. A medium without a path is left unchanged.
                    if (auto source = FileSystemMediaSource::create(this)) source->findThumbnail(path, thumbnail);
                    thumbnail.setMediaType(type);
                    thumbnail.setKivId(id);
                    thumbnail.setPath(path);
                    medium.setMediaType(type);
                    medium.setThumbnail(thumbnail);
                }
            }
            holder->connection->CommitTransaction();
        } else if (has(type, L"video")) {
            std::vector<std::wstring> thumbnails;
            // No transaction is open on this connection here, which matters because the called
            // method opens a connection of its own and begins its own transaction. It waits for
            // the picture, replaces the old link and asks for the stream facts.
            RefreshVideoThumbnail(login, {id}, thumbnails, true, false, true);
        }
    }
    return result;
}

// Does not reset anything directly: it queues one RESET_THUMBNAIL command per medium and returns.
// Only the exact types "video.file" and "audio.file" are selected, so photos and webcams are left
// alone.
int32_t CKivMediaApp::resetThumbnails()
{
    const std::wstring sql =
        L"SELECT m.MediumIDStr, pv.Text FROM Mediums AS m, MediumPropMap AS mpm, Property AS p, PropName AS pn, "
        L"PropValue AS pv WHERE mpm.MediumID=m.MediumID AND mpm.PropID=p.PropID AND p.PropNameID=pn.PropNameID AND "
        L"pn.Text='mediaType' AND p.PropValueID=pv.PropValueID AND pv.Text IN ('video.file','audio.file')";
    for (const std::wstring& login : loginsFor(std::wstring())) {
        auto holder = MediaAutoReleaseConnection::forLogin(login);
        // A login whose database cannot be opened is passed over, so that it does not hold up the
        // others.
        if (!holder || !holder->connection) continue;
        // Only the id in the first column is used; the type comes along because selectMedia reads
        // two columns.
        for (const auto& medium : selectMedia(*holder, sql))
            pushPropertyQueue({{L"RESET_THUMBNAIL", L"RESET_THUMBNAIL"}, {L"kivMediumId", medium.first}});
    }
    return 0;
}

// Prepares the picture record of each video and asks for its picture, either waiting for the
// answer or leaving it to come later. The id of each record is appended to thumbnailIds before the
// request, so it is listed even if the request fails.
int32_t CKivMediaApp::RefreshVideoThumbnail(const std::wstring& login, const std::vector<std::wstring>& ids,
                                            std::vector<std::wstring>& thumbnailIds, bool synchronous, bool keep,
                                            bool withMediumInfo)
{
    auto holder = connectionFor(login);
    int32_t result = 0;
    for (const std::wstring& id : ids) {
        CMedium medium(holder.get(), id);
        const std::wstring type = medium.getProperty(L"mediaType");
        const std::wstring path = medium.getProperty(L"path");
        // A medium that is no video, or has no path, ends the whole call with 404. Media before it
        // in the list keep what was done for them.
        if (!has(type, L"video") || path.empty()) return 404;
        if (!holder->connection->BeginTransaction()) {
            logError(L"CKivMediaApp::RefreshVideoThumbnail can' t access to DB !!");
            return E_FAIL;
        }
        // Without keep the old link goes in the same transaction that finds or makes the picture
        // record, so a medium is not seen with the link removed but the record missing.
        if (!keep) medium.deleteProperties(L"thumbnailId");
        const std::wstring picturePath = path + L"." + L"jpg";
        CMedium thumbnail = thumbnailMedium(*holder, picturePath);
        thumbnailIds.push_back(thumbnail.getKivId());
        // The record has to be committed before the request, because the request may take long and
        // an answer refers to the picture by its path.
        holder->connection->CommitTransaction();

        HeldVariant out, codes;
        result = CVideoThumbnailManager::requestThumbnail(this, path, picturePath, 1, synchronous, keep,
                                                          withMediumInfo, &out.v, &codes.v);
        // For an asynchronous request nothing more is done here: its answer is not in yet.
        if (synchronous && result == 0) {
            // The picture is there: the medium shows it, with the stream facts
            // of the answer, through the sink as the queue's own answers do.
            try {
                VectorInfo_s update{{L"UPDATE_FILE", L"UPDATE_FILE"}};
                HeldVariant answer;
                // The answer variant stays empty when the reply has no elements, and
                // readMediumInfo is still called, with the path alone to go on.
                if (out.v.vt != VT_EMPTY && VUtil::GetArrayLengthEmpty(out.v) > 0)
                    VUtil::GetElement_VARIANT(out.v, 0, answer.v);
                CVideoThumbnailManager::readMediumInfo(path, answer.v, update);
                // This command is keyed by the video's path and marks the picture as present. It
                // is queued in either case below, apart from the stream facts.
                pushPropertyQueue({{L"SET_THUMBNAIL", path}, {L"isGenerated", L"1"}});
                const std::shared_ptr<CMediumManager> manager = getMediumManager();
                // The transaction is begun only when a manager exists, so the other branch is
                // entered with none open. There the same facts go to the queue, with the command
                // key that is removed for a direct update.
                if (manager && holder->connection->BeginTransaction()) {
                    // The running medium manager applies the stream facts at once
                    // (the command key is the queue's, not a property).
                    VectorInfo_s facts = update;
                    facts.erase(L"UPDATE_FILE");
                    manager->updateMedium(facts, holder.get());
                    holder->connection->CommitTransaction();
                } else {
                    pushPropertyQueue(update);
                }
                // Called after the commands were pushed, so that they are already in the queue
                // when the commit thread restarts.
                restartCommitThread();
            } catch (const VekException& e) {
                logError(L"Failed to process video thumbnail results for %ls - %ls", path.c_str(), e.getMessage());
                result = E_FAIL;
            }
        }
    }
    return result;
}

// Asks for a new picture of the video at this path for every login. The request does not wait, and
// the old link is removed because keep is false.
int32_t CKivMediaApp::notifyThumbnailNeeded(const std::wstring& path)
{
    int32_t result = 0;
    for (const std::wstring& login : loginsFor(std::wstring())) {
        std::wstring id;
        {
            // The connection is needed only to turn the path into an id. The inner block releases
            // it before RefreshVideoThumbnail opens another one for the same login.
            auto holder = MediaAutoReleaseConnection::forLogin(login);
            if (!holder || !holder->connection) continue;
            id = CMedium(path, holder.get(), std::wstring()).getKivId();
        }
        std::vector<std::wstring> thumbnails;
        result = RefreshVideoThumbnail(login, {id}, thumbnails, false, false, false);
    }
    return result;
}

// Unlike RefreshVideoThumbnail, this neither creates records nor changes links: it only sends one
// request per video and does not wait. Results of single requests are not collected, and the
// method returns 0.
int32_t CKivMediaApp::requestThumbnails()
{
    // Videos without a thumbnail: no "thumbnailId", or an empty one.
    const std::wstring sql =
        L"SELECT m.MediumIDStr, pvP.Text FROM Mediums AS m, MediumPropMap AS mpm, Property AS p, PropName AS pn, "
        L"PropValue AS pv, MediumPropMap AS mpmP, Property AS pP, PropName AS pnP, PropValue AS pvP WHERE "
        L"mpm.MediumID=m.MediumID AND mpm.PropID=p.PropID AND p.PropNameID=pn.PropNameID AND pn.Text='mediaType' AND "
        L"p.PropValueID=pv.PropValueID AND pv.Text LIKE 'video%' AND mpmP.MediumID=m.MediumID AND "
        L"mpmP.PropID=pP.PropID AND pP.PropNameID=pnP.PropNameID AND pnP.Text='path' AND "
        L"pP.PropValueID=pvP.PropValueID AND NOT EXISTS (SELECT 1 FROM MediumPropMap AS t, Property AS tp, PropName "
        L"AS tn, PropValue AS tv WHERE t.MediumID=m.MediumID AND t.PropID=tp.PropID AND tp.PropNameID=tn.PropNameID "
        L"AND tn.Text='thumbnailId' AND tp.PropValueID=tv.PropValueID AND tv.Text<>'')";
    for (const std::wstring& login : loginsFor(std::wstring())) {
        std::vector<std::pair<std::wstring, std::wstring>> videos;
        {
            // The list is read completely and the connection released before the first request
            // goes out, so a long list of videos does not keep the login's database in use.
            auto holder = MediaAutoReleaseConnection::forLogin(login);
            if (!holder || !holder->connection) continue;
            videos = selectMedia(*holder, sql);
        }
        for (const auto& video : videos) {
            // Checked before each request, so that a shutdown does not have to wait for the whole
            // list.
            if (m_stopping.load()) return 0;
            HeldVariant out, codes;
            CVideoThumbnailManager::requestThumbnail(this, video.second, video.second + L"." + L"jpg", 0, false,
                                                     false, false, &out.v, &codes.v);
        }
    }
    return 0;
}

// The result is a code, not a truth value: 0 means the image processor has the picture, 1 that it
// does not or could not be asked. An unknown medium throws not found.
int32_t CKivMediaApp::isThumbnailInDB(const std::wstring& id, std::wstring login)
{
    if (login.empty()) {
        // Without a login the first user of the library is asked, and only that one; a library
        // without users throws not found.
        const std::vector<std::wstring> users = loginsFor(std::wstring());
        if (users.empty()) throw VekNotFoundException();
        login = users.front();
    }
    std::wstring picturePath;
    {
        // Two steps lead to the key: the medium names its thumbnail record, and that record's path
        // is the key of the picture. The block ends the connection before the bus request.
        auto holder = connectionFor(login);
        CMedium medium(holder.get(), id);
        if (medium.getDBId() <= 0) throw VekNotFoundException();
        const std::wstring thumbnailId = medium.getProperty(L"thumbnailId");
        if (!thumbnailId.empty()) picturePath = CMedium(holder.get(), thumbnailId).getProperty(L"path");
    }
    // No link, or a linked record without a path, means there is no key to ask about, so the
    // answer is 1 without a request.
    if (picturePath.empty()) return 1;
    try {
        HeldVariant parameters, out, codes;
        VUtil::CreateArray(parameters.v, VT_VARIANT, 1);
        VUtil::PutElement_wstring(parameters.v, 0, picturePath);
        const HRESULT sent = vekRequest(L"any", L"Is Thumbnail In DB", parameters.v, &out.v, VEK_NOFLAGS, &codes.v);
        if (sent != 0) return 1;
        // A failing return code surfaces as an exception and ends in the handler below, which
        // answers 1.
        VUtil::CheckSingleRetcode(codes.v, L"IsThumbnailInDB");
        HeldVariant reply;
        replyOf(out.v, reply.v);
        return VUtil::GetElement_boolLenient(reply.v, 0) ? 0 : 1;
    } catch (const VekException& e) {
        logError(L"CVekAtl::IsThumbnailInDB vek call returned error %ls", e.getMessage());
        return 1;
    }
}

// Builds one SQL text that selects media by playlist, query or both, and wraps it in a second one
// that follows each medium's "thumbnailId" to the path of that thumbnail. Paths are appended to
// the caller's vector, which is not emptied first. A share that cannot be read is skipped.
int32_t CKivMediaApp::GetSearchMediaThumbnails(const std::wstring& login, const std::wstring& query,
                                               const std::wstring& playlistId, const VARIANT& shareIds,
                                               int32_t count, std::vector<std::wstring>& paths)
{
    // The share users the query's results are limited to.
    std::wstring sharedTo;
    std::vector<int64_t> shareUserIds;
    // An empty variant means no limit by share. Otherwise each key is used twice: in a text list
    // for the parser, where "a" and "b" give "a b ", and as a numeric id for the query builder.
    if (shareIds.vt != VT_EMPTY) {
        const int32_t length = VUtil::GetArrayLength(shareIds);
        for (int32_t i = 0; i < length; ++i) {
            std::wstring key;
            try {
                key = VUtil::GetElementWString(shareIds, i);
                CShareUser shareUser(login, key, L"");
                sharedTo += key + L" ";
                shareUserIds.push_back(shareUser.getID());
            } catch (...) {
                logDebug(L"CKivMediaApp::GetSearchMediaThumbnails : shareId empty %ls", key.c_str());
            }
        }
    }
    auto holder = connectionFor(login);
    // The selected media: the playlist's tracks, the query's matches, or those in both.
    std::wstring mediaSql;
    // This text holds the first placeholder of the final statement, and the binding below relies
    // on its coming before the LIMIT.
    if (!playlistId.empty())
        mediaSql = L"SELECT m.MediumID FROM Mediums AS m, Mediums AS p, PlaylistMap AS pm \n"
                   L"WHERE p.MediumIDStr=? AND p.MediumID=pm.PlaylistID AND m.MediumID=pm.MediumID \n";
    if (!query.empty()) {
        CKivSearchAPI search(L"", sharedTo, query, L"", L"", L"", 0, count, holder.get(), nullptr);
        std::unique_ptr<CBinaryTree> tree;
        std::wstring querySql;
        int32_t code = search.parse(tree, L"NO_QUERY");
        if (code >= 0 && tree)
            code = CBinaryTree::getOptQuery(tree.get(), holder.get(), querySql, shareUserIds, L"", L"", 0,
                                            L"__kiv_BROWSE_TOTAL_kiv__");
        // A negative code from the parser or from the query builder ends the call. A parse that
        // succeeds without a tree is no error and leaves the query text empty.
        if (code < 0) {
            logError(L"***** Failed to get SQL search query, error %X", static_cast<unsigned>(code));
            throw VekException();
        }
        // INTERSECT keeps the media found by both selections. A query that yields no text adds no
        // condition, so a given playlist then counts alone.
        if (!querySql.empty()) mediaSql += mediaSql.empty() ? querySql : L"\nINTERSECT\n" + querySql;
    }
    // Reached when neither playlist nor query was given, or when the query alone produced no text.
    // Going on would leave an empty IN list, which selects nothing.
    if (mediaSql.empty()) {
        logError(L"CKivMediaApp::GetSearchMediaThumbnails Failed to get SQL search query");
        throw VekException();
    }
    // DISTINCT works on the path, so ten tracks sharing one cover yield a single row, and the
    // limit counts pictures rather than media. Media without a thumbnail link drop out in the
    // joins.
    const std::wstring sql =
        L"SELECT DISTINCT pvTH.Text as value \n"
        L"FROM PropValue AS pv, PropName AS pn, Property AS p, MediumPropMap AS mpm, PropValue AS pvTH, PropName AS "
        L"pnTH, Property AS pTH, MediumPropMap AS mpmTH, Mediums AS mTH \n"
        L"WHERE mpm.MediumID IN (" + mediaSql + L") \n"
        L"AND mpm.PropID=p.PropID AND p.PropNameID=pn.PropNameID AND pn.Text='thumbnailId' \n"
        L"AND p.PropValueID=pv.PropValueID \n"
        L"AND mTH.MediumIDStr=pv.Text AND mTH.MediumID=mpmTH.MediumID AND mpmTH.PropID=pTH.PropID \n"
        L"AND pTH.PropNameID=pnTH.PropNameID AND pnTH.Text='path' AND pTH.PropValueID=pvTH.PropValueID \n"
        L"LIMIT ?";
    logDebug(L"%ls", sql.c_str());
    try {
        DBStatement statement = holder->connection->GetStatement(sql);
        int index = 1;
        // The index advances only when the playlist text is present: with a playlist the id is 1
        // and the limit 2, without one the limit is 1. A placeholder added to the text must be
        // bound in the same order.
        if (!playlistId.empty()) statement.BindText(index++, playlistId);
        // In SQLite a negative LIMIT means no limit, so a negative count is turned into 0 and
        // returns no rows.
        statement.BindInt(index, count < 0 ? 0 : count);
        while (statement.Step()) paths.push_back(statement.ColumnText(0));
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"CKivMediaApp::GetSearchMediaThumbnails : statement threw exception %ls", e.getMessage().c_str());
        throw VekException();
    }
    return 0;
}
