#pragma once
// Sealing of the secrets stored with a task (its Cookie header text and its request-header
// JSON). A sealed text is "MACKEY2:" followed by the Base64 of a random 16-byte IV and the
// AES-256-CBC (PKCS#7) ciphertext of the UTF-8 text, under the per-user database key kept in
// ".dbkey" in the application data folder. Used from the GUI thread with the database.

#include <QByteArray>
#include <QString>

#include <functional>

// The prefix of the current sealed form.
inline constexpr char kSealedPrefix[] = "MACKEY2:";

// Seals `plain`. An empty text stays empty; when encryption fails the result is empty as well
// (the plain text is never returned in its place).
QString sealSecret(const QString &plain);

// Opens a stored text. A text without the "MACKEY2:" prefix is returned unchanged (stored
// before sealing existed); the retired "MACKEY1:" form gives an empty text. A "MACKEY2:" text
// that cannot be opened (wrong key, damaged text, a result that is not UTF-8) gives an empty
// text and sets `*unreadable` (when given) so the caller can keep the stored text.
QString unsealSecret(const QString &stored, bool *unreadable = nullptr);

// The 32-byte database key, loaded or created once per process on first use:
// - "DM_CREDENTIAL_TEST_MODE" set and a test key handed in by setCredentialTestKey(): that key;
//   the key file is neither read nor written. Without a test key the variable is ignored.
// - ".dbkey" holding exactly 32 bytes: those bytes.
// - ".dbkey" missing: a new key, written to a temporary file created with mode 0600, synced and
//   renamed into place. A key file is never overwritten or deleted.
// - ".dbkey" of another size: moved aside to ".dbkey.bad-<yyyyMMdd-HHmmss>", then a new key.
// - ".dbkey" a symbolic link: read only when it leads to a regular file owned by this user
//   (checked on the opened file); any other link (dangling, to a folder, a device or another
//   user's file) is refused with a warning, and nothing is written through or over it.
// - ".dbkey" present but unreadable, refused, or a new key that cannot be stored: a key held in
//   memory for this process only, with a warning.
// The folder is created private (0700) and a key file of this user is left with mode 0600.
QByteArray loadOrCreateDbKey();

// Full path of the key file.
QString dbKeyFilePath();

// The key used while "DM_CREDENTIAL_TEST_MODE" is set; only test setups call this. An empty
// array removes it. Takes effect the next time the key is loaded.
void setCredentialTestKey(const QByteArray &key);

// Forgets the key loaded by this process, so the next use loads it again. For tests.
void resetDbKeyForTests();

// Runs `hook` after a new key has been written to its temporary file and before it is renamed
// to ".dbkey" (an empty function removes it). For tests of a lost race with another process.
void setKeyRenameHookForTests(std::function<void()> hook);
