#pragma once

#include "listsearch.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QString>

#include <vector>

// The rows of a task list that one page shows: the HOME page's direct downloads (no torrent, no
// queue) or the torrent page's torrents, narrowed by a status filter and a name search, as
// ListSearch describes them (the stored history's search keeps the same rows). The views make
// delegates only for these rows.
//
// It follows its source row by row: inserted, removed and moved source rows become inserted,
// removed and moved rows here, and a changed row is re-tested (it may come or go). It never
// resets: a reset or a layout change of the source, and a change of `kind`, remove every row
// and insert the new ones. A changed filter or search inserts and removes the rows that differ.
// The source is read through its role names ("isTorrent", "queueId", "name", "statusCode": the
// task's DownloadTask::Status number), so any list model with those roles will do.
class TaskFilterModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QAbstractItemModel *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(int filterMode READ filterMode WRITE setFilterMode NOTIFY filterModeChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    // The rows of the source, shown or not.
    Q_PROPERTY(int sourceCount READ sourceCount NOTIFY sourceCountChanged)
public:
    // HomeTasks: not a torrent and a queue id of 0 or below. Torrents: torrents.
    enum Kind { HomeTasks = 0, Torrents = 1 };
    Q_ENUM(Kind)

    explicit TaskFilterModel(QObject *parent = nullptr);

    QAbstractItemModel *source() const { return m_source; }
    void setSource(QAbstractItemModel *source);
    int kind() const { return m_search.kind; }
    void setKind(int kind);
    // 0 every status, 1 all but Completed, 2 Completed only (ListSearch::StatusFilter).
    int filterMode() const { return m_search.statusFilter; }
    void setFilterMode(int mode);
    // Rows whose name holds this text, letter case ignored; empty: every name.
    QString searchText() const { return m_search.text; }
    void setSearchText(const QString &text);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    int sourceCount() const { return m_source ? m_source->rowCount() : 0; }
    // The source row of row `row`, -1 outside.
    Q_INVOKABLE int sourceRow(int row) const;

signals:
    void sourceChanged();
    void kindChanged();
    void filterModeChanged();
    void searchTextChanged();
    void countChanged();
    void sourceCountChanged();
    // Around the removal and insertion of every row that stand for a reset of the source (a
    // view keeps its place across them).
    void rebuildStarted();
    void rebuildFinished();
    // Every shown row is about to go (a search or filter that matches nothing, the last rows
    // removed), before the removal. A view that is still making a delegate for one of them
    // lets go of it here, while its row exists: asked to after the removal, it would name a row
    // that is no longer there.
    void aboutToEmpty();
    // A change of the search or the status filter is about to take shown rows away (and may
    // bring others), before any of its removals and insertions; rowsDropped follows once all
    // are done. A view lets go of the delegates it is still making here, for the same reason as
    // at aboutToEmpty: a row it is making one for may be gone (or past the new end) after.
    void rowsAboutToBeDropped();
    void rowsDropped();

private:
    bool accepts(int sourceRow) const;
    void lookUpRoles();
    // Removes every row; `rowsComeBack`: the new rows are inserted right after (no aboutToEmpty).
    void removeAll(bool rowsComeBack = false);
    void insertAll();
    // Brings the rows to exactly the accepted source rows, by removals and insertions, between
    // rowsAboutToBeDropped and rowsDropped when a shown row goes.
    void refilterAll();
    // Re-tests source rows first..last (already in this model's numbering of the source).
    void refilterRange(int first, int last);
    // The position of the first entry whose source row is at least `sourceRow`.
    int lowerBound(int sourceRow) const;

    void onRowsInserted(const QModelIndex &parent, int first, int last);
    void onRowsRemoved(const QModelIndex &parent, int first, int last);
    void onRowsMoved(const QModelIndex &parent, int start, int end, const QModelIndex &destination, int row);
    void onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);

    QPointer<QAbstractItemModel> m_source;
    // The source rows shown, ascending.
    std::vector<int> m_rows;
    ListSearch m_search;
    int m_isTorrentRole = -1;
    int m_queueIdRole = -1;
    int m_nameRole = -1;
    int m_statusRole = -1;
};
