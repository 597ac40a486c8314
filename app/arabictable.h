#pragma once

#include <QHash>
#include <QString>

// The placeholder of the add-download window's multiple-links field. The same text is a key
// of the Arabic table, so the window must show exactly this text for it to be translated.
inline constexpr char16_t kMultiLinkHint[] =
    u"Paste one link per line:\nhttps://example.com/file1.zip\nhttps://example.com/file2.zip";

// The built-in English-to-Arabic table: exact English source text -> Arabic text.
// Built on first use (thread-safe) and never changed afterwards, so it may be read from any
// thread without a lock.
const QHash<QString, QString> &arabicTranslationTable();
