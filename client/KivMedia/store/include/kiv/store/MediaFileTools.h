#pragma once
// One entry of a disk-folder listing of the media library: the foundation's
// file item with the folder test that understands links and shell items, the
// entry's derived texts, its folder identifier and the sort predicates of
// listings. Paths are native ('/'); extensions compare without case.

#include "kiv/foundation/CFileTools.h"

class MediaFileTools : public CFileTools {
public:
    /// An entry for path, shown as name (empty: derived from the path).
    MediaFileTools(const CStdStr<wchar_t>& path, const CStdStr<wchar_t>& name);
    ~MediaFileTools() override;

    /// Set by the lister when it knows the entry is a folder.
    void setKnownFolder(bool knownFolder);

    /// A "::{" shell item; a link whose target is a folder; a known folder;
    /// the root or an existing folder.
    bool isFolder() const;
    /// The text after the last '.' when it is not the first character; else the whole path.
    CStdStr<wchar_t> getExtension() const;
    /// The text after the last '/' when it is not the first character; else the whole path.
    CStdStr<wchar_t> getFileName() const;
    /// The given name, else getFileName (kept once derived).
    CStdStr<wchar_t> getDisplayName();
    /// The folder identifier of the path (kept once made).
    CStdStr<wchar_t> getFolderId();

    /// Sort predicates: folders always come first, in both directions; then
    /// the display names or the extensions compared without ASCII case.
    static bool lessByName(MediaFileTools* a, MediaFileTools* b);
    static bool greaterByName(MediaFileTools* a, MediaFileTools* b);
    static bool lessByExtension(MediaFileTools* a, MediaFileTools* b);
    static bool greaterByExtension(MediaFileTools* a, MediaFileTools* b);

    /// The parsing name of a Windows folder number: its path, or its "::{...}"
    /// text for a virtual folder; empty when unknown.
    static CStdStr<wchar_t> getSpecialFolderParsingName(int csidl);

private:
    CStdStr<wchar_t> m_displayName;
    CStdStr<wchar_t> m_folderId;
    bool m_knownFolder{false};
};
