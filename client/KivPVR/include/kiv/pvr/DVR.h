#pragma once
// Recording through the streaming service: the vocabulary of channel MIME
// types, recording file names (built, made unique, parsed back), the start
// and stop of a recording stream, and the tests made on recording files.
// A recording is a stream of "KivStreamer" whose destination is a file;
// its stream number is kept under the file's path until it is stopped.

#include <cstdint>
#include <string>

namespace DVR {

/// Result codes of a start and a stop.
constexpr int kTunerBusy = 104;
constexpr int kStartFailed = 115;
constexpr int kCouldNotConnect = 116;
constexpr int kNotStopped = 111;
constexpr int kNoFreeName = 119;

bool IsTVMimetype(const std::wstring& channelMimetype);
/// One of the seven web kinds.
bool IsWebMimetype(const std::wstring& channelMimetype);
/// "asf", "wma" or "wmv"; throws VekException for an unknown type.
std::wstring GetFileExtention(const std::wstring& channelMimetype);
/// The finished file's MIME type; throws VekException for an unknown type.
std::wstring GetRecordingMimetype(const std::wstring& channelMimetype);
/// The video folder for types that begin with "video", else the audio folder.
std::wstring GetRecordingDirectory(const std::wstring& channelMimetype);

/// The name with the nine characters \ / : * ? " < > | removed.
std::wstring CleanNamePart(const std::wstring& text);
/// folder/prog[_channel]_date Kiv[ n].ext; throws for an unknown type.
std::wstring BuildRecordingFileName(const std::wstring& channelMimetype, const std::wstring& channelName,
                                    const std::wstring& programName, int64_t startTime, int n);
/// The first candidate no other row holds; empty when ten are taken.
std::wstring ConstructUniqueFileName(const std::wstring& channelMimetype, const std::wstring& channelName,
                                     const std::wstring& programName, int64_t startTime, int scheduleId);
bool ParseRecordingFileName(const std::wstring& path, std::wstring& channel, std::wstring& program,
                            std::wstring& startTimeText, std::wstring& extension);
/// Fills the {yyyy}{yy}{mm}{dd} wildcards with now or the database time text.
std::wstring ReplaceWildcardInUrl(const std::wstring& address, const std::wstring& timeText);
/// An address a recording may be made from: http, https, mms or rtsp.
bool IsAcceptedAddress(const std::wstring& address);

/// The next stream number: process-wide, never 0, never repeated in a run.
int NextStreamNumber();
/// Asks the streaming service to record into path; path may come back
/// changed when the service names another file inside a recording folder.
/// 0, 104 (the tuner is in use: the service would record its message in
/// its place), 115, 116 or the failing look-up's result.
int StartGeneralRecording(const std::wstring& user, const std::wstring& channel, const std::wstring& episodeUrl,
                          const std::wstring& channelMimetype, std::wstring& path, int seconds,
                          const std::wstring& timeText);
int StartScheduleRecording(const std::wstring& user, const std::wstring& episodeUrl,
                           const std::wstring& channelMimetype, std::wstring& path, const std::wstring& channel,
                           int seconds, const std::wstring& quality, int unused, const std::wstring& timeText);
/// 0 stopped, 111 not stopped (also when no stream is known).
int StopRecording(const std::wstring& path);
int StopRecording(const std::wstring& user, const std::wstring& channelMimetype, const std::wstring& channel,
                  const std::wstring& path);
/// The stream number kept for path; 0 when none.
int StreamNumberOf(const std::wstring& path);
/// True once after a start into path was refused for a tuner in use: the
/// end that the streaming service reports for it is no recording's.
bool TakeRefusedStart(const std::wstring& path);

/// True when path names a recording file the recorder may change or
/// delete: a recording extension, its folder (symbolic links resolved)
/// inside the video or audio recording folder, and the file, when it
/// exists, a regular file and no symbolic link.
bool IsInsideRecordingFolder(const std::wstring& path);
/// The same test for a file of any name (a thumbnail beside a recording).
bool IsFileOfRecordingFolder(const std::wstring& path);
/// Removes the file; true also when it did not exist; false when it is
/// outside the recording folders or cannot be removed.
bool DeleteRecordingFile(const std::wstring& path);
bool IsRecordingExtension(const std::wstring& path);
void DeleteThumbnail(const std::wstring& name);

} // namespace DVR

bool IsRecordingOnDisk(const std::wstring& path);
/// The channel MIME type of a found file by its extension, or empty.
std::wstring GetKivMimetype(const std::wstring& path, bool isVideo);

/// Recording files whose schedule is being added.
void AddPendingRecordingFile(const std::wstring& path);
void RemovePendingRecordingFile(const std::wstring& path);
bool IsRecordingFilePending(const std::wstring& path);
