#pragma once
// The media kind tests of the library: on a file name or address (a lower-
// cased copy is searched for the kinds' extensions anywhere in it), and on a
// medium's media-type text, which decides alone when it is not empty.

#include <string>

/// "jpeg", "jpg", "jpe", "tiff", "tif", "pcx" or "png" in the text.
bool isPhotoFile(const std::wstring& path);
/// The audio extensions (MPEG-4 audio, Windows Media audio, Ogg, FLAC, AAC,
/// MP3, Musepack, APE, RealAudio) in the text.
bool isAudioFile(const std::wstring& path);
/// The video extensions (MPEG-4 video, ASF, AVI, DivX, WMV, MPEG, 3GP,
/// DVR-MS, FLV, GVI, MPEG-2, TiVo, VOB, Matroska, RealVideo) in the text.
bool isVideoFile(const std::wstring& path);
/// MPEG-4 containers: "mp4", "mp4v", "m4v", ".mov", ".hdmov", "m4a", "m4b" or "m4p".
bool isSpecialMp4File(const std::wstring& path);
/// "mp3", "mpc", "mpg", "mpeg", "ogg", "oga", "ogv", "ogm" or "flac".
bool isMpegOggMpcOrFlacFile(const std::wstring& path);
/// "mp3", "mpc", "mpg" or "mpeg".
bool isMpegFile(const std::wstring& path);
/// "ogg", "oga", "ogv", "ogm" or "flac".
bool isOggOrFlacFile(const std::wstring& path);
/// "ape".
bool isApeFile(const std::wstring& path);
/// The text is one of ".wmv", ".asf", ".wmx", ".asx", ".wpl", ".wav" (an extension).
bool isWindowsMediaFile(const std::wstring& extension);
/// "jpeg", "jpg", "jpe", "tiff" or "tif".
bool isJpegOrTiffFile(const std::wstring& path);

/// type empty: isPhotoFile(path); else the type holds "photo", "image" or "picture".
bool isPhotoMedia(const std::wstring& path, const std::wstring& type);
/// type empty: isAudioFile(path); else the type holds "audio" or "music",
/// or the path holds "mp3", "ogg" or "flac".
bool isAudioMedia(const std::wstring& path, const std::wstring& type);
/// type empty: isVideoFile(path); else the type holds "video", "film" or "movie".
bool isVideoMedia(const std::wstring& path, const std::wstring& type);

/// "mp4", "mp4v", "m4v", ".mov" or ".hdmov".
bool isMp4VideoFile(const std::wstring& path);
/// "m4a", "m4b" or "m4p".
bool isMp4AudioFile(const std::wstring& path);
/// "ogg", "oga", "ogv" or "ogm".
bool isOggFile(const std::wstring& path);
/// "flac".
bool isFlacFile(const std::wstring& path);
/// "wma".
bool isWmaFile(const std::wstring& path);
/// "mpc".
bool isMpcFile(const std::wstring& path);
/// ".ra" or ".ram".
bool isRealAudioFile(const std::wstring& path);
/// ".rm" or ".rmvb".
bool isRealVideoFile(const std::wstring& path);
/// The extension (from the last "." on) holds a kind whose tags the handlers
/// write: JPEG, TIFF, ".wmv", "wma", "mp3", "m4a".
bool isTaggableFile(const std::wstring& path);
/// A kind the ASF reader handles (".wmv", "wma", ".asf", ".wmx", ".asx",
/// ".wpl", ".wav", "mp3", "mpc" in text), or a scheme holding "mms".
bool isWindowsMediaFile(const std::wstring& text, const std::wstring& scheme);
/// ".rm", ".ra", ".ram" or ".rv" in text, or a scheme holding "rtsp".
bool isRealMediaFile(const std::wstring& text, const std::wstring& scheme);

/// True when path begins with "http://", "rtsp://", "mms://", "pnm://", "sdp://" or "file://".
bool isUrl(const std::wstring& path);
