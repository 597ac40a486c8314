/*
 * Shows the rows of a source list model that pass a ListSearch, as a flat list. m_rows holds just
 * their source row numbers, and data() forwards to the source through them. Source signals become
 * inserts, removals, moves or data changes here, while a reset or layout change empties the list
 * and fills it again. The numbers must stay ascending, because lowerBound() searches them by
 * halves, and the handlers of source inserts, removals and moves must renumber them to match the
 * source.
 */
#include "taskfiltermodel.h"

#include <algorithm>

// The kind reaches ListSearch as a plain int, so both enums must give the pages the same numbers.
static_assert(int(TaskFilterModel::HomeTasks) == int(ListSearch::DirectDownloads)
              && int(TaskFilterModel::Torrents) == int(ListSearch::Torrents));

TaskFilterModel::TaskFilterModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void TaskFilterModel::setSource(QAbstractItemModel *source)
{
    if (m_source == source)
        return;
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    // The old rows leave while m_source is still the model their numbers refer to.
    removeAll(true);
    m_source = source;
    lookUpRoles();
    if (m_source) {
        // A reset of the source (a chosen sort, new initial ids) reaches the views as all rows
        // removed and the new ones inserted: a view releases its delegates on a removal, also
        // those still being made for its cache buffer, which a view reset can leave behind.
        auto start = [this] {
            emit rebuildStarted();
            removeAll(true);
        };
        auto finish = [this] {
            // The roles come first, since insertAll() filters through them and a reset may have
            // changed their numbers.
            lookUpRoles();
            insertAll();
            emit sourceCountChanged();
            emit rebuildFinished();
        };
        connect(m_source, &QAbstractItemModel::modelAboutToBeReset, this, start);
        connect(m_source, &QAbstractItemModel::modelReset, this, finish);
        connect(m_source, &QAbstractItemModel::layoutAboutToBeChanged, this, start);
        connect(m_source, &QAbstractItemModel::layoutChanged, this, finish);
        connect(m_source, &QAbstractItemModel::rowsInserted, this, &TaskFilterModel::onRowsInserted);
        connect(m_source, &QAbstractItemModel::rowsRemoved, this, &TaskFilterModel::onRowsRemoved);
        // Direct connections run in the order they were made, so the count signal follows the
        // update of the rows here.
        connect(m_source, &QAbstractItemModel::rowsInserted, this, &TaskFilterModel::sourceCountChanged);
        connect(m_source, &QAbstractItemModel::rowsRemoved, this, &TaskFilterModel::sourceCountChanged);
        connect(m_source, &QAbstractItemModel::rowsMoved, this, &TaskFilterModel::onRowsMoved);
        connect(m_source, &QAbstractItemModel::dataChanged, this, &TaskFilterModel::onDataChanged);
        connect(m_source, &QObject::destroyed, this, [this] {
            // Nothing will refill the list this time, so aboutToEmpty is emitted, unlike in a
            // rebuild.
            removeAll();
            emit sourceCountChanged();
        });
    }
    insertAll();
    emit sourceChanged();
    emit sourceCountChanged();
}

void TaskFilterModel::setKind(int kind)
{
    if (m_search.kind == kind)
        return;
    m_search.kind = kind;
    // A task is either a torrent or not, so the two pages share no row and the whole list is
    // exchanged.
    removeAll(true);
    insertAll();
    emit kindChanged();
}

void TaskFilterModel::removeAll(bool rowsComeBack)
{
    if (m_rows.empty())
        return;
    // Rows that come back in the same turn leave the views nothing to let go of.
    if (!rowsComeBack)
        emit aboutToEmpty();
    beginRemoveRows(QModelIndex(), 0, int(m_rows.size()) - 1);
    m_rows.clear();
    endRemoveRows();
    emit countChanged();
}

void TaskFilterModel::insertAll()
{
    // The accepted rows are collected first because beginInsertRows() needs their count. The
    // callers have emptied m_rows before, and scanning upwards leaves the numbers sorted.
    std::vector<int> rows;
    if (m_source) {
        const int n = m_source->rowCount();
        for (int row = 0; row < n; ++row) {
            if (accepts(row))
                rows.push_back(row);
        }
    }
    if (rows.empty())
        return;
    beginInsertRows(QModelIndex(), 0, int(rows.size()) - 1);
    m_rows = std::move(rows);
    endInsertRows();
    emit countChanged();
}

void TaskFilterModel::setFilterMode(int mode)
{
    if (m_search.statusFilter == mode)
        return;
    m_search.statusFilter = mode;
    // Filtering in place leaves the rows that still match where they are, instead of removing and
    // inserting them again.
    refilterAll();
    emit filterModeChanged();
}

void TaskFilterModel::setSearchText(const QString &text)
{
    if (m_search.text == text)
        return;
    m_search.text = text;
    refilterAll();
    emit searchTextChanged();
}

int TaskFilterModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TaskFilterModel::data(const QModelIndex &index, int role) const
{
    if (!m_source || !index.isValid() || index.model() != this || index.row() < 0 || index.row() >= int(m_rows.size()))
        return QVariant();
    // The role passes through unchanged, which is why roleNames() hands out the source's own
    // table.
    return m_source->data(m_source->index(m_rows[size_t(index.row())], 0), role);
}

QHash<int, QByteArray> TaskFilterModel::roleNames() const
{
    return m_source ? m_source->roleNames() : QHash<int, QByteArray>();
}

int TaskFilterModel::sourceRow(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)] : -1;
}

void TaskFilterModel::lookUpRoles()
{
    // A role that is not found stays -1, which accepts() reads as an empty value.
    m_isTorrentRole = m_queueIdRole = m_nameRole = m_statusRole = -1;
    if (!m_source)
        return;
    const QHash<int, QByteArray> roles = m_source->roleNames();
    for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
        if (it.value() == "isTorrent")
            m_isTorrentRole = it.key();
        else if (it.value() == "queueId")
            m_queueIdRole = it.key();
        else if (it.value() == "name")
            m_nameRole = it.key();
        else if (it.value() == "statusCode")
            m_statusRole = it.key();
    }
}

bool TaskFilterModel::accepts(int sourceRow) const
{
    const QModelIndex at = m_source->index(sourceRow, 0);
    // A role the source lacks reads as nothing (a QML list model must not be asked for it).
    const auto value = [&at](int role) { return role >= 0 ? at.data(role) : QVariant(); };
    ListSearch::Row row;
    row.name = value(m_nameRole).toString();
    row.status = value(m_statusRole).toInt();
    row.isTorrent = value(m_isTorrentRole).toBool();
    row.queueId = value(m_queueIdRole).toLongLong();
    return m_search.keeps(row);
}

// Gives the number of shown rows whose source row is below `sourceRow`, which is also the place
// where it is or would be inserted. With m_rows {2, 5, 9}, 5 gives 1 and 6 gives 2.
int TaskFilterModel::lowerBound(int sourceRow) const
{
    return int(std::lower_bound(m_rows.begin(), m_rows.end(), sourceRow) - m_rows.begin());
}

void TaskFilterModel::refilterAll()
{
    if (!m_source)
        return;
    // The check runs ahead of the changes so that the notice goes out before the first row is
    // removed.
    const bool drops = std::any_of(m_rows.cbegin(), m_rows.cend(), [this](int row) { return !accepts(row); });
    if (drops)
        emit rowsAboutToBeDropped();
    refilterRange(0, m_source->rowCount() - 1);
    if (drops)
        emit rowsDropped();
}

// Walks the source rows first to last with `pos` as the matching place in m_rows, and emits one
// signal per run. For example, with m_rows {1, 2, 5}, range 0 to 5 and only 0 and 5 accepted, row
// 0 is inserted at 0, rows 1 and 2 are removed together, and 5 is reported as changed at place 1,
// leaving {0, 5}.
void TaskFilterModel::refilterRange(int first, int last)
{
    if (!m_source || first > last)
        return;
    // Every shown row lies in the range and none of the range stays: all go.
    if (!m_rows.empty() && m_rows.front() >= first && m_rows.back() <= last) {
        int row = first;
        while (row <= last && !accepts(row))
            ++row;
        if (row > last)
            emit aboutToEmpty();
    }
    const int before = int(m_rows.size());
    int pos = lowerBound(first);
    int changedFrom = -1;
    // Reports the kept rows from changedFrom up to but not including `end` as one change. No roles
    // are named, so views treat every role as possibly changed.
    auto flushChanged = [&](int end) {
        if (changedFrom >= 0 && end > changedFrom)
            emit dataChanged(index(changedFrom), index(end - 1));
        changedFrom = -1;
    };
    for (int row = first; row <= last;) {
        const bool shown = pos < int(m_rows.size()) && m_rows[size_t(pos)] == row;
        const bool wanted = accepts(row);
        if (shown && wanted) {
            if (changedFrom < 0)
                changedFrom = pos;
            ++pos;
            ++row;
            continue;
        }
        // The pending run must be reported before an insert or removal starts.
        flushChanged(pos);
        if (shown) {
            // A run of shown rows that go.
            int end = pos;
            int next = row;
            // The run covers consecutive source rows only; a hidden row ends it, and later shown
            // rows are handled in a further pass of the loop.
            while (end < int(m_rows.size()) && m_rows[size_t(end)] == next && next <= last && !accepts(next)) {
                ++end;
                ++next;
            }
            beginRemoveRows(QModelIndex(), pos, end - 1);
            m_rows.erase(m_rows.begin() + pos, m_rows.begin() + end);
            endRemoveRows();
            row = next;
        } else if (wanted) {
            // A run of hidden rows that come (up to the next shown row).
            std::vector<int> coming{row};
            int next = row + 1;
            // One insert can only fill the gap before the next shown row. If that is 7 and last is
            // 9, the run stops at 6, and `pos` then points at 7 again.
            const int limit = pos < int(m_rows.size()) ? std::min(last, m_rows[size_t(pos)] - 1) : last;
            while (next <= limit && accepts(next))
                coming.push_back(next++);
            beginInsertRows(QModelIndex(), pos, pos + int(coming.size()) - 1);
            m_rows.insert(m_rows.begin() + pos, coming.begin(), coming.end());
            endInsertRows();
            pos += int(coming.size());
            row = next;
        } else {
            ++row;
        }
    }
    flushChanged(pos);
    // Emitted once for the whole range, and not when as many rows came as went.
    if (int(m_rows.size()) != before)
        emit countChanged();
}

void TaskFilterModel::onRowsInserted(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid())
        return;
    // A list that names its roles with its first row (a QML ListModel) has them only now.
    if (m_isTorrentRole < 0 || m_nameRole < 0 || m_statusRole < 0)
        lookUpRoles();
    const int count = last - first + 1;
    // The source already holds the new rows, so the shown ones behind them are renumbered before
    // anything is looked up: after an insert at 3 to 4, old row 3 is 5.
    for (int &row : m_rows) {
        if (row >= first)
            row += count;
    }
    std::vector<int> coming;
    for (int row = first; row <= last; ++row) {
        if (accepts(row))
            coming.push_back(row);
    }
    if (coming.empty())
        return;
    // After the shift no shown row lies within first to last, so all the new ones fit at a single
    // place.
    const int pos = lowerBound(first);
    beginInsertRows(QModelIndex(), pos, pos + int(coming.size()) - 1);
    m_rows.insert(m_rows.begin() + pos, coming.begin(), coming.end());
    endInsertRows();
    emit countChanged();
}

void TaskFilterModel::onRowsRemoved(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid())
        return;
    const int count = last - first + 1;
    // m_rows still has the numbering from before the removal, as do first and last. With {1, 4, 6,
    // 9} and rows 4 to 6 removed, places 1 and 2 go and 9 becomes 6, leaving {1, 6}.
    const int from = lowerBound(first);
    const int to = lowerBound(last + 1);
    if (to > from) {
        if (to - from == int(m_rows.size()))
            emit aboutToEmpty();
        beginRemoveRows(QModelIndex(), from, to - 1);
        m_rows.erase(m_rows.begin() + from, m_rows.begin() + to);
        for (size_t i = size_t(from); i < m_rows.size(); ++i)
            m_rows[i] -= count;
        endRemoveRows();
        emit countChanged();
        return;
    }
    // No shown row went, but those behind the gap still need their new numbers.
    for (size_t i = size_t(from); i < m_rows.size(); ++i)
        m_rows[i] -= count;
}

void TaskFilterModel::onRowsMoved(const QModelIndex &parent, int start, int end, const QModelIndex &destination,
                                  int row)
{
    if (parent.isValid() || destination.isValid())
        return;
    const int count = end - start + 1;
    // Where a source row is after the move.
    auto moved = [&](int s) {
        // `row` is the destination in the numbering before the move, so a block going down lands
        // `count` lower. Moving 2 to 3 before 6 turns 2 and 3 into 4 and 5, and 4 and 5 into 2 and
        // 3.
        if (s >= start && s <= end)
            return row > end ? s - start + row - count : s - start + row;
        if (row > end && s > end && s < row)
            return s - count;
        if (row < start && s >= row && s < start)
            return s + count;
        return s;
    };
    const int from = lowerBound(start);
    const int to = lowerBound(end + 1);
    if (to == from) {
        // Only hidden rows were moved, so the shown ones keep their order and just change numbers;
        // views need no signal.
        for (int &s : m_rows)
            s = moved(s);
        return;
    }
    // The block's new place among the rows that stay, counted in the numbering before the move.
    const int newStart = moved(start);
    int staysBefore = 0;
    for (int i = 0; i < int(m_rows.size()); ++i) {
        if ((i < from || i >= to) && moved(m_rows[size_t(i)]) < newStart)
            ++staysBefore;
    }
    // beginMoveRows() counts the destination with the block still in place, so its length is added
    // when it moves down. With m_rows {0, 2, 3, 5} and source rows 2 to 3 moved before 6, two rows
    // stay before it and the destination is 2 + 2 = 4.
    const int destinationRow = staysBefore <= from ? staysBefore : staysBefore + (to - from);
    // A destination within from to to means that only hidden rows were passed; beginMoveRows()
    // refuses such a move.
    const bool visibleMove = destinationRow < from || destinationRow > to;
    if (visibleMove)
        beginMoveRows(QModelIndex(), from, to - 1, QModelIndex(), destinationRow);
    for (int &s : m_rows)
        s = moved(s);
    // The rows that stay keep their order, and so do the block's: the block only changes its
    // place among them (a sort here, once per moved row, weighed on long lists).
    const auto first = m_rows.begin();
    // Renumbering left the block at its old place, so the rotation restores the ascending order:
    // {0, 4, 5, 3} becomes {0, 3, 4, 5}.
    if (destinationRow < from)
        std::rotate(first + destinationRow, first + from, first + to);
    else if (destinationRow > to)
        std::rotate(first + from, first + to, first + destinationRow);
    Q_ASSERT(std::is_sorted(m_rows.cbegin(), m_rows.cend()));
    if (visibleMove)
        endMoveRows();
}

void TaskFilterModel::onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    if (topLeft.parent().isValid())
        return;
    // An empty role list means that anything may have changed, so the rows are tested again.
    const bool filterRoles = roles.isEmpty() || roles.contains(m_isTorrentRole) || roles.contains(m_queueIdRole)
        || roles.contains(m_nameRole) || roles.contains(m_statusRole);
    if (filterRoles) {
        refilterRange(topLeft.row(), bottomRight.row());
        return;
    }
    // Roles the filter does not read cannot show or hide a row, so the source range is only
    // translated to places here. If all its rows are hidden, from equals to and nothing is
    // emitted.
    const int from = lowerBound(topLeft.row());
    const int to = lowerBound(bottomRight.row() + 1);
    if (to > from)
        emit dataChanged(index(from), index(to - 1), roles);
}
