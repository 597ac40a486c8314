/*
 * Turns a flat table of torrent file paths into a tree stored as parallel arrays, with one entry
 * per row in depth-first order. folderTrie() groups the files under numbered folders, then
 * buildTorrentFileTree() walks these with its own stack and hands out row numbers. A backward pass
 * then sums the files into their folders, which needs the parent rows set by the walk. The two map
 * functions carry the table in and the tree out under fixed key names.
 */
#include "torrentfiletree.h"

#include <QCollator>
#include <QHash>
#include <QLocale>
#include <QStringView>

#include <algorithm>
#include <vector>

namespace {

// Folders refer to each other by position in the vector, not by pointer, because the vector grows
// while the trie is built.
struct Folder {
    QString name;
    QHash<QString, int> byName;
    std::vector<int> folders; // as first seen
    std::vector<int> files;   // positions in the table, in its order
};

// Sizes the buffer for `count` zeroed values and returns a pointer to write them through. The
// pointer holds only until the byte array is resized or reassigned.
template<typename T>
T *column(QByteArray &bytes, int count)
{
    bytes = QByteArray(qsizetype(count) * qsizetype(sizeof(T)), '\0');
    return reinterpret_cast<T *>(bytes.data());
}

// The folder trie of the table's paths ("a/b/c": folders "a" and "a/b", file "c"); the root is 0.
std::vector<Folder> folderTrie(const TorrentFileTable &table, std::vector<QString> &names)
{
    std::vector<Folder> folders(1);
    // Full folder path to folder number, so coming back to an earlier folder needs no walk from
    // the root.
    QHash<QString, int> byPath;
    // Consecutive files of one folder (the usual order) cost one comparison.
    bool first = true;
    qsizetype lastSlash = -1;
    QString lastDir;
    int node = 0;
    const qsizetype count = table.path.size();
    names.resize(std::size_t(count));
    for (qsizetype i = 0; i < count; ++i) {
        const QString &path = table.path.at(i);
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        // Without a slash the position is -1, so mid(0) takes the whole path.
        names[std::size_t(i)] = path.mid(slash + 1);
        const QStringView dir = slash < 0 ? QStringView() : QStringView(path).left(slash);
        // The sign of the slash position is compared too, because "x" and "/x" both have an empty
        // folder text. The first belongs to the root, the second to a folder with an empty name.
        if (first || (slash < 0) != (lastSlash < 0) || dir != QStringView(lastDir)) {
            first = false;
            lastSlash = slash;
            lastDir = dir.toString();
            if (slash < 0) {
                node = 0;
            } else if (const auto known = byPath.constFind(lastDir); known != byPath.constEnd()) {
                node = *known;
            } else {
                node = 0;
                // Walks down from the root and adds what is missing: for "a/b" with "a" known,
                // only "b" is created.
                for (const QStringView part : QStringView(lastDir).split(QLatin1Char('/'))) {
                    const QString name = part.toString();
                    const auto child = folders[std::size_t(node)].byName.constFind(name);
                    if (child != folders[std::size_t(node)].byName.constEnd()) {
                        node = *child;
                        continue;
                    }
                    const int added = int(folders.size());
                    // This can move all folders in memory, so the parent is indexed again below
                    // and no reference to it is kept across the call.
                    folders.push_back(Folder{name, {}, {}, {}});
                    folders[std::size_t(node)].byName.insert(name, added);
                    folders[std::size_t(node)].folders.push_back(added);
                    node = added;
                }
                byPath.insert(lastDir, node);
            }
        }
        folders[std::size_t(node)].files.push_back(int(i));
    }
    return folders;
}

} // namespace

TorrentFileTree buildTorrentFileTree(const TorrentFileTable &table, TorrentTreeOrder order)
{
    TorrentFileTree tree;
    std::vector<QString> fileNames;
    std::vector<Folder> folders = folderTrie(table, fileNames);
    const int fileCount = int(table.path.size());
    // The root gets no row. "a/x", "a/y" and "z" make 3 files and 2 folders with the root, so 4
    // rows; an empty table makes 0.
    const int rows = fileCount + int(folders.size()) - 1;
    tree.rows = rows;
    tree.files = fileCount;
    auto *isFolder = column<quint8>(tree.isFolder, rows);
    auto *depth = column<qint32>(tree.depth, rows);
    auto *size = column<double>(tree.size, rows);
    auto *index = column<qint32>(tree.index, rows);
    auto *parent = column<qint32>(tree.parent, rows);
    auto *end = column<qint32>(tree.end, rows);
    auto *count = column<qint32>(tree.count, rows);
    auto *nameEnd = column<qint32>(tree.nameEnd, rows);
    // Position in the table for each row, -1 for folders. It is not the `index` column, which
    // holds the file number given by the table.
    std::vector<int> fileOfRow(std::size_t(rows), -1);

    int next = 0;
    const auto place = [&](bool folder, const QString &name, int rowDepth, int rowParent, int file) {
        // Rows are numbered in the order of the calls. `end` is right for a file at once; a
        // folder's is set when its frame closes. All names share one string, and a row's name
        // starts where the previous one ends: "a" and "xy" give the ends 1 and 3.
        const int r = next++;
        isFolder[r] = folder ? 1 : 0;
        depth[r] = rowDepth;
        size[r] = folder ? 0.0 : table.size.value(file, 0.0);
        index[r] = folder ? -1 : table.index.value(file, -1);
        parent[r] = rowParent;
        end[r] = r + 1;
        count[r] = folder ? 0 : 1;
        fileOfRow[std::size_t(r)] = file;
        tree.names += name;
        nameEnd[r] = qint32(tree.names.size());
        return r;
    };

    // The same comparison as the script's localeCompare.
    QCollator collator{QLocale()};
    // A folder's items, its folders as -(id + 1) and its files as their positions, in the order
    // its rows take.
    const auto orderedItems = [&](int folder) {
        const Folder &f = folders[std::size_t(folder)];
        std::vector<int> subs = f.folders;
        std::vector<int> own = f.files;
        std::vector<int> items;
        items.reserve(subs.size() + own.size());
        // Folders are compared by plain text, files by the collator. The stable sort keeps equal
        // file names in table order.
        if (order == TorrentTreeOrder::FoldersFirst) {
            std::stable_sort(subs.begin(), subs.end(),
                             [&](int a, int b) { return folders[std::size_t(a)].name < folders[std::size_t(b)].name; });
            std::stable_sort(own.begin(), own.end(), [&](int a, int b) {
                return collator.compare(fileNames[std::size_t(a)], fileNames[std::size_t(b)]) < 0;
            });
            for (const int sub : subs)
                items.push_back(-(sub + 1));
            items.insert(items.end(), own.begin(), own.end());
            return items;
        }
        for (const int sub : subs)
            items.push_back(-(sub + 1));
        items.insert(items.end(), own.begin(), own.end());
        // Undoes the item code: folder 3 is stored as -4, and 4 - 1 is 3 again. Files are 0 or
        // more, so the sign tells the two apart.
        const auto nameOf = [&](int item) -> const QString & {
            return item < 0 ? folders[std::size_t(-item - 1)].name : fileNames[std::size_t(item)];
        };
        // By name, a folder first on a tie; names that compare equal but differ by plain text.
        const auto before = [&](int a, int b) {
            const QString &na = nameOf(a);
            const QString &nb = nameOf(b);
            if (na != nb) {
                if (const int c = collator.compare(na, nb); c != 0)
                    return c < 0;
            }
            if ((a < 0) != (b < 0))
                return a < 0;
            return na < nb;
        };
        // Items already in order cost a single pass of comparisons instead of a sort.
        if (!std::is_sorted(items.begin(), items.end(), before))
            std::stable_sort(items.begin(), items.end(), before);
        return items;
    };
    // One open folder: its items, the next one to place, the depth of their rows, and the folder's
    // own row, -1 for the root. Deep paths grow this stack and not the call stack.
    struct Frame {
        std::vector<int> items;
        std::size_t next = 0;
        int depth = 0;
        int position = -1;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{orderedItems(0), 0, 0, -1});
    tree.names.reserve(table.path.size() * 16);
    while (!stack.empty()) {
        // Must not be used after the push_back below, which can move the frames.
        Frame &frame = stack.back();
        if (frame.next >= frame.items.size()) {
            // All rows under the folder are placed by now, so `next` is one past its last
            // descendant. A folder at row 0 with two files gets 3.
            if (frame.position >= 0)
                end[frame.position] = next;
            stack.pop_back();
            continue;
        }
        const int item = frame.items[frame.next++];
        if (item >= 0) {
            place(false, fileNames[std::size_t(item)], frame.depth, frame.position, item);
            continue;
        }
        const int sub = -item - 1;
        const int rowDepth = frame.depth;
        const int position = place(true, folders[std::size_t(sub)].name, rowDepth, frame.position, -1);
        stack.push_back(Frame{orderedItems(sub), 0, rowDepth + 1, position});
    }

    auto *selection = column<qint32>(tree.selection, rows);
    auto *progress = column<double>(tree.progress, rows);
    auto *done = column<double>(tree.done, rows);
    int maxIndex = -1;
    // Children follow their folder: going backwards, a folder's rows are summed before it.
    for (int r = rows - 1; r >= 0; --r) {
        const int file = fileOfRow[std::size_t(r)];
        if (isFolder[r]) {
            // Weighted by size: a finished file of 100 bytes and an unstarted one of 300 give 100
            // / 400 = 0.25. A folder of total size 0 shows 0.
            progress[r] = size[r] > 0 ? done[r] / size[r] : 0.0;
        } else {
            // Priority 0 means not selected; a missing one counts as 4 and so as selected. In a
            // folder the column adds up to the number of selected files, to be compared with
            // `count`.
            selection[r] = table.priority.value(file, 4) != 0 ? 1 : 0;
            progress[r] = table.progress.value(file, 0.0);
            done[r] = size[r] * progress[r];
            maxIndex = std::max(maxIndex, int(index[r]));
        }
        if (parent[r] >= 0) {
            size[parent[r]] += size[r];
            count[parent[r]] += count[r];
            selection[parent[r]] += selection[r];
            done[parent[r]] += done[r];
        }
    }
    // Sized by the highest file number. Numbers without a row keep -1, and without any valid
    // number the array is empty.
    auto *rowOfIndex = column<qint32>(tree.rowOfIndex, maxIndex + 1);
    std::fill(rowOfIndex, rowOfIndex + maxIndex + 1, -1);
    for (int r = 0; r < rows; ++r) {
        if (!isFolder[r] && index[r] >= 0)
            rowOfIndex[index[r]] = r;
    }
    return tree;
}

// The columns go in as raw bytes, so a reader must know each element type: 8-bit for isFolder,
// doubles for size, progress and done, 32-bit integers for the rest.
QVariantMap torrentFileTreeMap(const TorrentFileTree &tree)
{
    return QVariantMap{{QStringLiteral("length"), tree.rows},
                       {QStringLiteral("files"), tree.files},
                       {QStringLiteral("isFolder"), tree.isFolder},
                       {QStringLiteral("depth"), tree.depth},
                       {QStringLiteral("size"), tree.size},
                       {QStringLiteral("index"), tree.index},
                       {QStringLiteral("parent"), tree.parent},
                       {QStringLiteral("end"), tree.end},
                       {QStringLiteral("count"), tree.count},
                       {QStringLiteral("names"), tree.names},
                       {QStringLiteral("nameEnd"), tree.nameEnd},
                       {QStringLiteral("selection"), tree.selection},
                       {QStringLiteral("progress"), tree.progress},
                       {QStringLiteral("done"), tree.done},
                       {QStringLiteral("rowOfIndex"), tree.rowOfIndex}};
}

// The path list sets the number of files. Shorter or missing lists are filled with defaults (index
// -1, size 0, priority 4, progress 0), and longer ones are cut, so the columns have equal length.
TorrentFileTable torrentFileTableFromMap(const QVariantMap &map)
{
    TorrentFileTable table;
    const QVariantList index = map.value(QStringLiteral("index")).toList();
    const QVariantList path = map.value(QStringLiteral("path")).toList();
    const QVariantList size = map.value(QStringLiteral("size")).toList();
    const QVariantList priority = map.value(QStringLiteral("priority")).toList();
    const QVariantList progress = map.value(QStringLiteral("progress")).toList();
    table.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        table.index.append(index.value(i, -1).toInt());
        table.path.append(path.at(i).toString());
        table.size.append(size.value(i, 0).toDouble());
        table.priority.append(priority.value(i, 4).toInt());
        table.progress.append(progress.value(i, 0).toDouble());
    }
    return table;
}
