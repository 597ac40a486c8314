#pragma once
// The name and the folder of a new download: a name derived from what a link brings along,
// the category folder its suffix sorts it into, and whether a folder can be written to.
// Plain functions without state; they create no file or folder (validateSavePath excepted,
// which creates and removes its test file).

#include <QString>

namespace orchestration {

// The file name a Content-Disposition member of a request-header JSON object proposes (a key
// "content-disposition" or "disposition", any letter case, walked in the object's key order);
// each value is read and decoded with the engine's header parser (fileNameFromContentDisposition,
// the probe's own). Empty for an empty or unreadable text, or when no member names a file.
QString fileNameFromHeaders(const QString &headersJson);

// The suggested name of a link, given the name the browser reported (may be empty) and the
// request headers as a JSON object text (may be empty). The first rule that yields a name wins:
// the Content-Disposition header (not sanitised), the reported name (cut at its first "?", not
// sanitised), a disposition carried in the query (read by the same header parser once the
// query layer is decoded), the last path segment (or, when that is empty
// or generic, the first of the query keys "filename", "file", "name", "download", "url",
// "title", "id" with a value), else "download.bin". Each part is percent-decoded exactly once
// and only where it holds valid sequences (decodePercentEncodedName): "100%25" names
// "100%", "100% done" stays as it is, and no sequence becomes a control character.
QString suggestFileName(const QString &url, const QString &reportedName, const QString &headersJson);

// The category folder name ("Compressed", "Pictures", "Videos", "Music", "Documents",
// "Programs", "Torrents" or "Downloads") for the suffix of `fileName`.
QString categoryFolderFor(const QString &fileName);

// The folder of a new download. `productFolder` is the "Tovaro" folder of the Downloads
// location, `defaultSaveDir` the user's default folder. A custom folder outside the product
// folder (and not the default folder) is returned unchanged; otherwise the file is sorted by
// type into the product folder's category folders ("Torrents" for a torrent).
QString resolveSavePath(const QString &fileName, const QString &customSavePath, bool isTorrent,
                        const QString &productFolder, const QString &defaultSaveDir);

// The folder exists and a new file can be created in it (a test file made and removed).
bool validateSavePath(const QString &path);

} // namespace orchestration
