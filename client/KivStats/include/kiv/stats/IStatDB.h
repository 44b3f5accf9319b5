#pragma once
// The statistics store as the module and its satellite see it. Every
// operation is safe on several threads at once, and answers a failure (never
// a throw) when the store could not be opened.

#include "kiv/platform/OleAuto.h"

#include <string>
#include <vector>

class CStreamInfo;
class CUserProfile;

class IStatDB {
public:
    virtual ~IStatDB() = default;

    /// Opens or creates the store: 0, or -1 (the store then refuses all work).
    virtual int Init() = 0;
    /// Closes the store; 0.
    virtual int Close() = 0;

    /// Each records one stream with its detail row, all or nothing: true when
    /// recorded.
    virtual bool AddLiveTVStreamInfo(const CStreamInfo& stream, const std::wstring& channel,
                                     const std::wstring& program, const std::wstring& genre) = 0;
    virtual bool AddRecordedTVStreamInfo(const CStreamInfo& stream, const std::wstring& channel,
                                         const std::wstring& program, const std::wstring& genre) = 0;
    virtual bool AddVideoStreamInfo(const CStreamInfo& stream, const std::wstring& name) = 0;
    virtual bool AddMusicStreamInfo(const CStreamInfo& stream, const std::wstring& artist,
                                    const std::wstring& genre) = 0;
    virtual bool AddOtherStreamInfo(const CStreamInfo& stream) = 0;
    virtual bool AddWebcamStreamInfo(const CStreamInfo& stream) = 0;

    /// Fills profile for login (added to the users when new): 0, or -1.
    virtual int GetUserStreamProfile(const std::wstring& login, CUserProfile& profile) = 0;
    /// The same with the top lists kept to names that contain one of words
    /// (without case); no words give the unfiltered lists.
    virtual int GetUserStreamProfileFiltered(const std::wstring& login, const std::vector<std::wstring>& words,
                                             CUserProfile& profile) = 0;
    /// Latest start time of a category as an OLE date; false when there is none.
    virtual bool GetLastStreamDate(int category, DATE& date) = 0;
};
