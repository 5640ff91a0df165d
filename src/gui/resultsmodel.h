// The rows of the results window: one per document of a run or a preview, checkable, with a
// filter by outcome and path.
#pragma once

#include <QAbstractTableModel>
#include <QSharedPointer>
#include <QSortFilterProxyModel>

#include "report/report.h"

class ResultsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column {
        PathColumn,
        CharsetColumn,
        StateColumn,
        NoteColumn,
        TotalColumn,
        FirstPairColumn
    };
    // Numbers and outcomes as they sort, not as they read.
    static const int SortRole = Qt::UserRole;
    static const int StateRole = Qt::UserRole + 1;

    explicit ResultsModel(QObject *parent = nullptr);

    void setReport(QSharedPointer<const RunReport> report);
    QSharedPointer<const RunReport> report() const { return current; }
    const ReportTotals &totals() const { return sums; }
    bool isUnmatched(int pair) const;

    // The jobs of the checked documents, in list order.
    QVector<RunJob> checkedJobs() const;
    int checkedCount() const;
    // The checked documents as jobs of the report (and of its run's journal).
    QVector<int> checkedRows() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

signals:
    void checkedChanged(int count);

private:
    bool checkable(int row) const;

    QSharedPointer<const RunReport> current;
    ReportTotals sums;
    QVector<bool> unmatched;
    QVector<bool> checked;
    int checkedTotal = 0;
    QString folder; // the documents' common folder with its last "/": paths show below it
};

class ResultsFilter : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    enum Show { All, OnlyChanges, OnlyNoMatch, OnlyFailed };

    explicit ResultsFilter(QObject *parent = nullptr);
    void setShow(Show show);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    Show shown = All;
};
